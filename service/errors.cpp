/*
 * Keeps a log of the current error pair and answers questions about it. error_log_step compares
 * the pair in the client state with the pair it logged last, and appends a time-stamped line when
 * they differ; the text comes from the description table through Tarvex_Error_Desc. The public
 * routines read or clear that same pair and switch the logging on or off.
 */
#include "service/errors.h"

#include <string>

#include "runtime/engine/datetime.h"
#include "runtime/engine/textfile.h"
#include "service/agent.h"
#include "service/state.h"
#include "service/tarvex.h"

namespace tarvex {

namespace {

struct Description {
  int system, specific;
  const char* text;
};

// Both numbers must match exactly: the -1 row answers only specific -1 and is no wildcard, so
// system 1 with specific 5 yields an empty text.
const Description descriptions[] = {
    {1, -1, "An internal server error ocurred."},
    {1, 2, "Tarvex Object inactive/doesn't exist."},
    {1, 3, "No Internet connection found."},
    {1, 4, "API not ready."},
    {2, 0, "Scoreboard does not exist. Submit score to create board."},
    {2, 1, "Scoreboard TableID not within acceptable range."},
    {2, 2, "Scoreboard type is incorrect."},
    {2, 3, "Scoreboard reversed flag is incorrect."},
    {2, 4, "Scoreboard SlotID is incorrect."},
    {3, 0, "User does not exist."},
    {3, 1, "Username or password is incorrect."},
    {3, 2, "User is banned."},
    {3, 3, "Username can only contain letters and digits."},
    {3, 4, "Information is missing. No blank usernames, passwords, etc."},
    {3, 5, "Your username can only be between 3 and 24 characters long."},
    {3, 6, "Username has already been taken."},
    {3, 7, "User is already logged in!"},
    {3, 8, "User isn't logged in!"},
    {4, 0, "Achievement ID is not within acceptable range."},
    {5, 1, "String is more than 2048 characters long. Break it up!"},
    {5, 2, "INI Section/Variable cannot be blank!"},
    {5, 3, "User is not logged in."},
};

void log_line(const std::string& text) {
  hp::text_file_append_line(local_path("Tarvex_Log.txt"), hp::datetime_text(hp::datetime_now()) + text);
}

}  // namespace

void error_log_step() {
  ClientState& s = state();
  // While logging is off the last pair is not updated either, so after switching on, the next step
  // logs the current pair if it differs from the last logged one.
  if (!s.error_debugging) return;
  if (s.error_system == s.error_last_system && s.error_spec == s.error_last_spec) return;
  if (s.error_system > 0) {
    log_line(" ERROR: System  " + std::to_string(s.error_system) + ", Specific " + std::to_string(s.error_spec) +
             " | Description: " + Tarvex_Error_Desc(s.error_system, s.error_spec).text());
  } else {
    log_line(" Error handler cleared!");
  }
  s.error_last_system = s.error_system;
  s.error_last_spec = s.error_spec;
}

void log_session_end() { log_line(" ----- SESSION END -----"); }

}  // namespace tarvex

using namespace tarvex;

Value Tarvex_Error_System() { return state().error_system; }

Value Tarvex_Error_Spec() { return state().error_spec; }

void Tarvex_Error_Clear() { set_error(0, 0); }

Value Tarvex_Error_Desc(const Value& system, const Value& specific) {
  for (const Description& d : descriptions)
    if (system.is_number() && specific.is_number() && system.number() == d.system && specific.number() == d.specific)
      return d.text;
  return "";
}

// The flag is stored first; each call that switches it on writes a begin line, even when logging
// was on already.
void Tarvex_Error_Debugging(const Value& on) {
  state().error_debugging = on.number() != 0;
  if (state().error_debugging) log_line(" ----- SESSION BEGIN -----");
}
