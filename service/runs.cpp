// Verified runs, our own extension of the protocol: a ticket for an endless
// run (its id and the seed the run is played from) and the run itself,
// posted after its score. A service that does not know the endpoints, or no
// service at all, leaves the client without a ticket, and the game plays on
// a local seed as before.
#include <cmath>
#include <cstdlib>

#include "service/agent.h"
#include "service/branches.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

// The name a run goes under: the account's while one is logged in, else the
// letters and digits of the given name. No stand-in guest name: the run's
// ticket and its score must name the same user.
bool run_user(const hp::Value& user, std::string& name, std::string& checksum) {
  if (logged_in()) {
    name = letters_digits(state().username);
    checksum = state().checksum;
  } else {
    name = letters_digits(user.text());
    checksum = "guest";
  }
  return !name.empty();
}

bool run_guards(const hp::Value& table) {
  if (!ready()) {
    set_error(1, 4);
    return false;
  }
  if (table.number() <= 0) {
    set_error(2, 1);
    return false;
  }
  return true;
}

// "ID_SEED", both whole numbers; the seed fits a double exactly (53 bits).
bool parse_ticket(const std::string& text, RunTicket& out) {
  size_t sep = text.find('_');
  if (sep == 0 || sep == std::string::npos || sep + 1 >= text.size() || text.size() > 40) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != sep && (text[i] < '0' || text[i] > '9')) return false;
  out.id = std::strtoll(text.substr(0, sep).c_str(), nullptr, 10);
  const unsigned long long seed = std::strtoull(text.c_str() + sep + 1, nullptr, 10);
  if (out.id <= 0 || seed >= (1ULL << 53)) return false;
  out.seed = static_cast<double>(seed);
  return true;
}

}  // namespace

void on_start_run(const ReplyEvent& r) {
  ClientState& s = state();
  RunTicket t;
  if (!parse_ticket(r.text, t)) {
    // "0", "-1", no answer, or a service without the endpoint: no ticket.
    debug("TarvexAPI: No run ticket; the run plays on a local seed.");
    return;
  }
  t.table = s.run_ticket_asked.table;
  t.user = s.run_ticket_asked.user;
  s.run_ticket = t;
  debug("TarvexAPI: Run ticket " + std::to_string(t.id) + " received.");
}

void on_submit_run(const ReplyEvent& r) {
  ClientState& s = state();
  if (r.text == "1") {
    debug("TarvexAPI: Run submitted for verification.");
    s.run_resend.clear();
  } else if (r.text == "busy" && s.run_resends_left > 0 && !s.run_resend.empty()) {
    // The service keeps no queue past its bound; the run goes again shortly.
    --s.run_resends_left;
    debug("TarvexAPI: The service is busy; the run is sent again in 10 seconds.");
    r.agent.timer[3] = 10 * second_frames();
  } else {
    debug("TarvexAPI: ERROR: The run was not taken: " + r.text);
    s.run_resend.clear();
  }
}

void run_resend_step() {
  ClientState& s = state();
  if (!s.run_resend.empty()) post(Api::SubmitRun, s.run_resend);
}

}  // namespace tarvex

using namespace tarvex;

void Tarvex_Run_Start(const hp::Value& table, const hp::Value& user) {
  ClientState& s = state();
  s.run_ticket = RunTicket{};  // a ticket asked for replaces the one held
  if (!run_guards(table)) return;
  std::string name, checksum;
  if (!run_user(user, name, checksum)) {
    debug("TarvexAPI: A run needs a player name; this one plays on a local seed.");
    return;
  }
  s.run_ticket_asked = RunTicket{0, 0, static_cast<int>(table.number()), name};
  post(Api::StartRun, {{"token", s.api_token}, {"table", table}, {"user", name}, {"checksum", checksum}});
}

hp::Value Tarvex_Run_Ticket() { return static_cast<double>(state().run_ticket.id); }
hp::Value Tarvex_Run_Seed() { return state().run_ticket.seed; }

void Tarvex_Run_Submit(const hp::Value& table, const hp::Value& user, const hp::Value& score, const hp::Value& ticket,
                       const hp::Value& replay) {
  ClientState& s = state();
  // A ticket is good once: the one held is spent whatever becomes of the run.
  if (s.run_ticket.id == static_cast<int64_t>(ticket.number())) s.run_ticket = RunTicket{};
  if (!run_guards(table)) return;
  if (!(ticket.number() > 0)) {
    debug("TarvexAPI: ERROR: A run is sent with the ticket it was played under.");
    return;
  }
  std::string name, checksum;
  if (!run_user(user, name, checksum)) {
    debug("TarvexAPI: ERROR: A run needs a player name.");
    return;
  }
  s.run_resend = {{"token", s.api_token}, {"table", table},   {"user", name},           {"score", score.text()},
                  {"checksum", checksum}, {"ticket", ticket}, {"replay", replay.text()}};
  s.run_resends_left = 3;
  post(Api::SubmitRun, s.run_resend);
}
