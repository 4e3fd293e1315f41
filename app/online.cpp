/*
 * Connects the game's score interface to the service client and, if chosen, starts a service
 * inside this process. start_online brings that service up first, points the client at its
 * addresses, and registers the score client last, so a failed start leaves none registered. The
 * returned object owns both the score client and the service, and has to live as long as scores
 * are used.
 */
#include "online.h"

#include "flow/score_client.h"
#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/platform/platform.h"
#ifdef HOOKPOP_HAS_SERVICE
#include "service/settings.h"
#include "service/state.h"
#include "service/tarvex.h"
#endif
#ifdef HOOKPOP_HAS_SERVER
#include "server/embedded.h"
#endif

namespace hp {

namespace {

#ifdef HOOKPOP_HAS_SERVICE
class TarvexScores : public ScoreClient {
 public:
  void start() override { Tarvex_Init(tarvex::settings().token, rt().kinds().find("Tarvex_Object")); }
  int status() override { return static_cast<int>(Tarvex_Status().number()); }
  void submit(int table, const std::string& user, double score, int type) override {
    Tarvex_HS_Submit(table, user, score, type);
  }
  std::string user(int table, int rank) override { return Tarvex_HS_User(table, rank).text(); }
  double score(int table, int rank) override { return Tarvex_HS_Score(table, rank).number(); }
  void ask_run_ticket(int table, const std::string& user) override {
    // Not ready (offline, or still starting): the run plays on a local seed.
    if (Tarvex_Status().number() != 0) return;
    Tarvex_Run_Start(table, user);
  }
  RunTicket take_run_ticket() override {
    RunTicket t;
    tarvex::ClientState& s = tarvex::state();
    // An id of 0 or less means no ticket has arrived, and the empty one is returned.
    if (s.run_ticket.id <= 0) return t;
    t.id = static_cast<long>(s.run_ticket.id);
    t.seed = static_cast<std::uint64_t>(s.run_ticket.seed);
    t.user = s.run_ticket.user;
    // Clearing the slot hands each ticket out once, so a second run cannot pick up the same one.
    s.run_ticket = tarvex::RunTicket{};
    return t;
  }
  void submit_run(int table, const std::string& user, double score, long ticket, const std::string& replay) override {
    // The ticket id travels as a double, which holds whole numbers exactly up to 2^53.
    Tarvex_Run_Submit(table, user, score, static_cast<double>(ticket), replay);
  }
};
#endif

class Online : public OnlineService {
 public:
  // stop may already have been called by the owner, so it runs twice then and must bear that.
  ~Online() override { stop(); }
  void stop() override {
#ifdef HOOKPOP_HAS_SERVER
    if (embedded) embedded->stop();
#endif
    // The registered pointer leads into this object, so it is withdrawn before the object goes.
    set_score_client(nullptr);
  }
#ifdef HOOKPOP_HAS_SERVICE
  TarvexScores scores;
#endif
#ifdef HOOKPOP_HAS_SERVER
  std::unique_ptr<tarvexd::EmbeddedService> embedded;
#endif
};

}  // namespace

std::unique_ptr<OnlineService> start_online(ServiceChoice choice, const std::string& data_dir, std::string& error) {
  auto online = std::make_unique<Online>();
  // Playing without a service is a success: the caller gets an object with no score client
  // registered, while null means failure.
  if (choice == ServiceChoice::none) return online;
#ifndef HOOKPOP_HAS_SERVICE
  (void)data_dir;
  error = "this build has no service client";
  return nullptr;
#else
  if (choice == ServiceChoice::embedded) {
#ifdef HOOKPOP_HAS_SERVER
    tarvexd::EmbeddedOptions opt;
    opt.db_path = data_path(data_dir, "tarvexd.db");
    // The same token that TarvexScores::start passes on, so client and service agree on the game.
    opt.games = {{"hookpop", tarvex::settings().token}};  // made on first run
    online->embedded = tarvexd::start_embedded(opt, &error);
    if (!online->embedded) {
      error = "cannot start the built-in service: " + error;
      return nullptr;
    }
    // Replaces the addresses in the client's settings; with a service named by URL this block is
    // skipped and they stay as set.
    tarvex::set_service_url(online->embedded->base_url());
    tarvex::set_avatar_url(online->embedded->avatar_url());
    // The service is on this machine: no network interface is needed to reach it.
    set_network_override(true);
#else
    (void)data_dir;
    error = "this build has no built-in service; use --service-url or --no-service";
    return nullptr;
#endif
  }
  set_score_client(&online->scores);
  return online;
#endif
}

}  // namespace hp
