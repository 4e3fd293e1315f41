// The logged-in user's profile document: its local copy, its readers and
// writers, and its upload.
#include <cmath>

#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "service/agent.h"
#include "service/branches.h"
#include "service/shared_ini.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

const char* const user_ini = "tarvex_user.ini";

// The cursor leaves zero with the first chunk and returns to it in the step that posts the last,
// so between steps a line above zero means part of the file is sent. Without an agent the answer
// is false.
bool profile_upload_under_way() {
  TarvexObject* a = current_agent();
  return a && (a->profile_ini_line > 0 || a->profile_ini_finished > 0);
}

}  // namespace

void on_get_profile(const ReplyEvent& r) {
  if (r.text == "-1") {
    server_error_reaction();
  } else if (r.text == "0" || r.text.empty()) {
    // Nothing stored: "0" is no profile, the empty text a transfer that got
    // no answer, and the local copy stays as it is.
  } else if (store_document(user_ini, r.text)) {
    debug("TarvexAPI: Profile INI Parsed.");
  }
  // Asked for after every outcome, errors included, so that a missing or oversized profile does
  // not hold up the stats.
  post_token(Api::GetStats);
}

void on_upload_profile(const ReplyEvent& r) {
  if (r.text != "0") debug("Profile INI Reply: " + r.text);
  r.agent.timer[2] = 1;
}

// Sends one chunk for each call. Held writes may take the pending name only while the cursor is at
// zero, since read_chunk finds its place by counting lines.
void profile_upload_step(TarvexObject& agent) {
  const PendingFiles& files = profile_pending();
  if (!profile_upload_under_way()) files.promote_held();
  std::string path = local_path(files.pending);
  if (!hp::file_exists(path) || Tarvex_Account_LoggedIn().number() == 0) return;
  ClientState& s = state();
  s.profile_ini_uploading = 1;
  // The first chunk starts in the section named by the token; from then on read_chunk replaces the
  // name at each header it passes, and the next chunk reopens that section for its first keys.
  if (agent.profile_ini_line == 0) agent.profile_section = s.api_token;
  agent.profile_op_string = "[" + agent.profile_section + "]^^";
  // The braces bind references, so read_chunk moves the agent's own fields. A file of 50 lines
  // goes out as 21, 21 and 8; one of exactly 42 needs a third step, which finds the end and posts
  // the header alone.
  read_chunk(path, {agent.profile_ini_line, agent.profile_ini_finished, agent.profile_section},
             agent.profile_op_string);
  post(Api::UploadProfile, {{"token", s.api_token},
                            {"user", Tarvex_Account_Username()},
                            {"str", agent.profile_op_string},
                            {"checksum", s.checksum}});
  if (agent.profile_ini_finished == 1) {
    debug("TarvexAPI: Profile INI upload finished");
    // The file has to go before promote_held below, which does nothing while a pending file
    // exists.
    hp::delete_file(path);
    agent.profile_section.clear();
    agent.profile_ini_line = 0;
    agent.profile_ini_finished = 0;
    s.profile_ini_uploading = 0;
    post_token(Api::GetStats);
    files.promote_held();
  }
}

}  // namespace tarvex

using namespace tarvex;

namespace {

const char* const not_ready_text = "TarvexNotReady";
const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

std::string user_path() { return local_path(user_ini); }

// Writes one value into the local profile, then where pending writes go now.
void write_profile(const std::string& section, const std::string& key, const Value& v) {
  for (const std::string& path : {user_path(), local_path(profile_pending().target(profile_upload_under_way()))}) {
    hp::IniFile ini(path);
    if (v.is_number())
      ini.write_real(section, key, v.number());
    else
      ini.write_string(section, key, v.text());
    ini.close();
  }
}

// Answers -1 when the client is not ready or has no local copy, and 0 when the copy lacks the key;
// only the first case sets an error.
Value get_number(const char* key) {
  if (!ready()) {
    set_error(1, 4);
    return -1;
  }
  if (!hp::file_exists(user_path())) return -1;
  hp::IniFile ini(user_path());
  return ini.read_real("profile", key, 0);
}

// Three different texts mark the failures: the not-ready text, the caller's missing_file when
// there is no local copy, and "N/A" when the copy lacks the key.
Value get_text(const char* section, const char* key, const char* missing_file) {
  if (!ready()) {
    set_error(1, 4);
    return not_ready_text;
  }
  if (!hp::file_exists(user_path())) return missing_file;
  hp::IniFile ini(user_path());
  return ini.read_string(section, key, "N/A");
}

// The checks every profile setter makes, in their order; 1 when stored.
Value set_field(const char* key, bool in_range, const Value& stored) {
  // Callers work out in_range beforehand, but it is looked at last: day 40 set while logged out
  // gives 0, not "InvalidData".
  if (!ready()) {
    set_error(1, 4);
    return not_ready_text;
  }
  if (Tarvex_Account_LoggedIn().number() == 0) return 0;
  if (!hp::file_exists(user_path())) return "ProfileNotLoaded";
  if (!in_range) return "InvalidData";
  write_profile("profile", key, stored);
  return 1;
}

}  // namespace

Value Tarvex_Profile_Get_Birthday_Day() { return get_number("day"); }
Value Tarvex_Profile_Get_Birthday_Year() { return get_number("year"); }
// Read as text because the setter stores the month's name; without a local copy it answers
// "ININotLoaded", unlike the other text getters.
Value Tarvex_Profile_Get_Birthday_Month() { return get_text("profile", "month", "ININotLoaded"); }
Value Tarvex_Profile_Get_Email() { return get_text("profile", "email", "ProfileNotLoaded"); }
Value Tarvex_Profile_Get_Firstname() { return get_text("profile", "firstname", "ProfileNotLoaded"); }
Value Tarvex_Profile_Get_Lastname() { return get_text("profile", "lastname", "ProfileNotLoaded"); }
Value Tarvex_Profile_Get_Website() { return get_text("profile", "website", "ProfileNotLoaded"); }
Value Tarvex_Profile_Get_JoinDate() { return get_text("system", "join", "ProfileNotLoaded"); }
Value Tarvex_Profile_Get_LastLogin() { return get_text("system", "last", "ProfileNotLoaded"); }

Value Tarvex_Profile_Set_Birthday_Day(const Value& day) {
  double d = day.number();
  return set_field("day", d > 0 && d < 32, d);
}

Value Tarvex_Profile_Set_Birthday_Month(const Value& month) {
  double m = month.number();
  // Only whole numbers from 1 to 12 may reach the array index: 3 picks months[2], "March", while
  // 2.5 or 0 skips the lookup and set_field refuses it.
  bool ok = m == std::floor(m) && m >= 1 && m <= 12;
  return set_field("month", ok, ok ? Value(months[static_cast<int>(m) - 1]) : Value(""));
}

Value Tarvex_Profile_Set_Birthday_Year(const Value& year) {
  double y = year.number();
  return set_field("year", y > 1900 && y < 2050, y);
}

Value Tarvex_Profile_Set_Firstname(const Value& v) { return set_field("firstname", is_ini_value(v.text()), v.text()); }
Value Tarvex_Profile_Set_Lastname(const Value& v) { return set_field("lastname", is_ini_value(v.text()), v.text()); }
Value Tarvex_Profile_Set_Website(const Value& v) { return set_field("website", is_ini_value(v.text()), v.text()); }

Value Tarvex_Profile_Key_Exists(const Value& key) {
  if (!ready()) {
    set_error(1, 4);
    return 0;
  }
  hp::IniFile ini(user_path());
  // The game's own keys live in a section named by its token, apart from "profile" and "system",
  // and in lower case, so "Level" and "level" are one key.
  return ini.key_exists(state().api_token, lower(key.text())) ? 1 : 0;
}

Value Tarvex_Profile_Read_Real(const Value& key, const Value& def) {
  double d = def.number();
  if (!ready()) {
    set_error(1, 4);
    return d;
  }
  if (!hp::file_exists(user_path())) return d;
  hp::IniFile ini(user_path());
  return ini.read_real(state().api_token, lower(key.text()), d);
}

Value Tarvex_Profile_Read_String(const Value& key, const Value& def) {
  std::string d = def.text();
  if (!ready()) {
    set_error(1, 4);
    return d;
  }
  if (!hp::file_exists(user_path())) return d;
  hp::IniFile ini(user_path());
  return ini.read_string(state().api_token, lower(key.text()), d);
}

void Tarvex_Profile_Write_Real(const Value& key, const Value& number) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  std::string k = lower(key.text());
  if (state().api_token.empty() || !is_ini_name(k)) {
    set_error(5, 2);
    return;
  }
  write_profile(state().api_token, k, number.number());
}

void Tarvex_Profile_Write_String(const Value& key, const Value& text) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  std::string t = text.text();
  if (text_length(t) > max_ini_value || !is_ini_value(t)) {
    set_error(5, 1);
    return;
  }
  std::string k = lower(key.text());
  if (state().api_token.empty() || !is_ini_name(k)) {
    set_error(5, 2);
    return;
  }
  // Checked last: a bad key is reported as 5, 2 even when nobody is logged in.
  if (Tarvex_Account_LoggedIn().number() == 0) {
    set_error(5, 3);
    return;
  }
  write_profile(state().api_token, k, t);
}

// Set by the step that posts the first chunk and cleared by the one that posts the last, so a file
// under 21 lines is back at 0 when its only step ends.
Value Tarvex_Profile_Uploading() { return state().profile_ini_uploading; }
