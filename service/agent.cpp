// Start-up of the client, its agent, and the links of the start-up chain.
#include "service/agent.h"

#include <cmath>

#include "runtime/engine/datetime.h"
#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/textfile.h"
#include "runtime/platform/platform.h"
#include "service/branches.h"
#include "service/errors.h"
#include "service/pending_scores.h"
#include "service/settings.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

int second_frames() {
  int fps = hp::rt().scene_speed();
  return fps > 0 ? fps : 60;
}

TarvexObject* current_agent() { return hp::rt().get_as<TarvexObject>(state().agent); }

std::string local_path(const std::string& name) { return hp::data_path(hp::rt().data_dir(), name); }

void TarvexObject::on_create() {
  persistent = true;
  timer[0] = second_frames();
  timer[1] = 30 * second_frames();
  timer[2] = second_frames();
  game_ini_line = game_ini_finished = 0;
  profile_ini_line = profile_ini_finished = 0;
  section.clear();
  profile_section.clear();
  op_string.clear();
  profile_op_string.clear();
  chat_update = 0;
}

void TarvexObject::on_timer(int n) {
  switch (n) {
    case 0:  // the clock tick
      if (chat_update > 0) {
        Tarvex_Chat_Update(chat_update);
        chat_update = 0;
      }
      // The clock stands still while a shared-INI upload is under way.
      if (game_ini_line == 0 && game_ini_finished == 0)
        state().server_datetime = hp::datetime_inc_second(state().server_datetime);
      shared_ini_upload_step(*this);
      timer[0] = second_frames();
      break;
    case 1:  // the 30-second refresh, ready or not
      post_token(Api::GetStats);
      if (hp::file_exists(local_path("tarvex_remote.ini"))) post_token(Api::GetIni);
      // With the checksum, so that the service hands a profile only to its owner.
      if (logged_in())
        post(Api::GetProfile,
             {{"token", state().api_token}, {"user", state().username}, {"checksum", state().checksum}});
      send_pending_score();
      timer[1] = 30 * second_frames();
      break;
    case 2:
      profile_upload_step(*this);
      timer[2] = second_frames();
      break;
    case 3:
      run_resend_step();
      break;
    default:
      break;
  }
}

void TarvexObject::on_step() { error_log_step(); }

void TarvexObject::on_game_end() {
  if (state().error_debugging) log_session_end();
  // Sent whether or not anybody is logged in; a login's checksum goes with
  // it so that the service can end that login and no one else's.
  if (state().username.empty())
    post(Api::AccountLogout, {{"token", state().api_token}, {"user", ""}});
  else
    post(Api::AccountLogout,
         {{"token", state().api_token}, {"user", state().username}, {"checksum", state().checksum}});
  state().username.clear();
  hp::delete_file(local_path("tarvex_remote.ini"));
  hp::delete_file(local_path("tarvex_user.ini"));
}

void TarvexObject::on_http(const hp::HttpReply& reply) { dispatch(*this, reply); }

void TarvexObject::fields(hp::FieldVisitor& v) {
  v.field("__game_ini_line", game_ini_line);
  v.field("__game_ini_finished", game_ini_finished);
  v.field("__profile_ini_line", profile_ini_line);
  v.field("__profile_ini_finished", profile_ini_finished);
  v.field("__section", section);
  v.field("__profile_section", profile_section);
  v.field("__opString", op_string);
  v.field("__profile_opString", profile_op_string);
  v.field("__chatUpdate", chat_update);
  v.field("__scAmount", sc_amount);
}

void register_service_kinds(hp::KindRegistry& reg) { reg.add<TarvexObject>("Tarvex_Object"); }

// ---------------------------------------------------------------- the chain

bool is_version_text(const std::string& t) {
  if (t.empty() || t.size() > 32 || t.front() == '.' || t.back() == '.') return false;
  for (char c : t)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  return t.find("..") == std::string::npos;
}

void on_check_version(const ReplyEvent& r) {
  ClientState& s = state();
  if (r.text == s.api_version) {
    s.api_update_required = 0;
    debug("TarvexAPI: API is up to date.");
  } else if (!is_version_text(r.text)) {
    // "-1", nothing, or a page in place of a version: the check failed, which
    // says nothing about updates.
    debug("TarvexAPI: WARNING: the version check failed: " + r.text);
  } else {
    s.api_update_required = 1;
    debug("TarvexAPI: WARNING: API update available: " + r.text);
  }
  link_after_version();
}

void link_after_version() {
  if (!ready()) post_token(Api::GetScoreboardAmount);
}

void link_after_empty_table_list() {
  if (!ready()) post_token(Api::GetAchievements);
}

void link_after_tables(TarvexObject& agent) {
  if (agent.sc_amount != 0 || ready()) return;
  state().achievement_game.clear();
  state().achievement_user.clear();
  post_token(Api::GetAchievements);
}

void link_after_achievements() {
  if (!ready()) post_token(Api::GetIni);
}

void link_after_ini() {
  if (!ready()) post_token(Api::GetStats);
}

void ready_transition() {
  if (ready()) return;
  debug("TarvexAPI: Fully initialized!");
  state().api_ready = 1;
  Tarvex_Chat_Update(1);
  send_pending_score();  // scores kept by an earlier run, or before this start
}

}  // namespace tarvex

using namespace tarvex;

namespace {

// A kind number given as a dynamic value; -1 when it is not a number.
int kind_number(const Value& v) { return v.is_number() ? static_cast<int>(std::lround(v.number())) : -1; }

bool names_kind(const Value& v, int id) {
  return v.is_number() && v.number() == std::floor(v.number()) && id >= 0 && id < hp::rt().kinds().size();
}

}  // namespace

Value Tarvex_Init(const Value& token, const Value& agent_kind) {
  ClientState& s = state();
  const Settings& cfg = settings();
  // Every field in the order of the state's table; fresh maps and lists.
  s.api_token = token.text();
  s.api_url = cfg.service_url;
  s.avatar_url = cfg.avatar_url;
  s.default_avatar = hp::http().load_image({}, s.avatar_url + "defaultAvatar.png");
  s.object_id = kind_number(agent_kind);
  s.highscore_count.fill(0);
  s.time_highscore_count.fill(0);
  s.chat_line.clear();
  s.chat_timestamp.clear();
  s.system_status = 0;
  s.api_ready = 0;
  s.play_count = 0;
  s.api_version = api_version;
  s.server_datetime = hp::datetime_create(2000, 1, 1, 0, 0, 0);
  s.error_debugging = false;
  s.error_last_system = s.error_last_spec = 0;
  s.ini_uploading = s.profile_ini_uploading = 0;
  s.api_update_required = 0;
  s.error_system = s.error_spec = 0;
  s.highscore_user.clear();
  s.highscore_score.clear();
  s.highscore_timestamp.clear();
  s.time_highscore_user.clear();
  s.time_highscore_score.clear();
  s.time_highscore_timestamp.clear();
  s.achievement_game.clear();
  s.achievement_user.clear();
  s.avatar_array.clear();
  s.noavatar_array.clear();
  s.user_playing_array.clear();
  s.custom_stats_array.clear();
  s.username.clear();
  s.table_requests.clear();
  s.superseded_table_requests.clear();
  // A start that fails below must not leave the earlier agent running on the
  // reset state: its refresh would make the client ready with every table
  // empty. The client then waits, not ready, for the next start.
  hp::Runtime& rt = hp::rt();
  if (hp::Entity* old = rt.get(s.agent)) rt.destroy(*old);
  s.agent = {};

  bool connected = hp::network_connected() || s.api_url.find("localhost") != std::string::npos;
  if (!connected) {
    debug("TarvexAPI: ERROR: Internet not connected! Going offline.");
    set_error(1, 3);
    return 2;
  }
  if (s.object_id == -1 || !names_kind(agent_kind, s.object_id)) {
    debug("TarvexAPI: ERROR: " + Tarvex_Error_Desc(1, 2).text());
    set_error(1, 2);
    return 0;
  }
  for (hp::Entity* e : rt.all(s.object_id)) rt.destroy(*e);
  hp::Entity* agent = rt.create(s.object_id, 0, 0);
  s.agent = agent->ref();
  post(Api::CheckVersion, {{"token", s.api_token}, {"version", s.api_version}});
  return 1;
}

Value Tarvex_Status() { return ready() ? state().system_status : -1; }

void Tarvex_Status_Clear() { state().system_status = 0; }

Value Tarvex_Updates() { return state().api_update_required; }

Value Tarvex_Server_Datetime() { return state().server_datetime; }

Value Tarvex_Account_LoggedIn() {
  if (!ready()) {
    set_error(1, 4);
    return 0;
  }
  return state().username.empty() ? 0 : 1;
}

Value Tarvex_Account_Username() {
  if (!ready()) {
    set_error(1, 4);
    return 0;
  }
  return state().username;
}
