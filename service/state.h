// The one client state that every routine of the client reads and writes.
// Each field is the `__tarvex_` field of the same name.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/engine/entity.h"
#include "runtime/engine/value.h"
#include "service/pending_scores.h"

namespace tarvex {

// A keyed store as the client uses them: a missing key reads as the number 0.
class KeyedMap {
 public:
  void add(const std::string& key, hp::Value v) { map_.try_emplace(key, std::move(v)); }
  void replace(const std::string& key, hp::Value v) { map_[key] = std::move(v); }
  bool has(const std::string& key) const { return map_.count(key) != 0; }
  hp::Value get(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? hp::Value(0) : it->second;
  }
  std::size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }

 private:
  std::unordered_map<std::string, hp::Value> map_;
};

constexpr int table_ids = 101;  // count entries for tables 0 to 100
constexpr int chat_rooms = 1001;
constexpr int chat_slots = 31;
constexpr std::size_t max_user_name = 24;
// Names an avatar check may add to the no-avatar list; the list is never
// emptied while the program runs.
constexpr std::size_t max_noavatar_names = 10000;
extern const char* const api_version;

// A run ticket: the service's id for one endless run and the seed it is
// played from; id 0 is none.
struct RunTicket {
  int64_t id = 0;
  double seed = 0;
  int table = 0;
  std::string user;
};

struct ClientState {
  std::string api_token;
  std::string api_url;
  std::string avatar_url;
  hp::Value default_avatar = -1;  // an image handle of the runtime's HTTP layer
  int object_id = -1;
  std::array<double, table_ids> highscore_count{};
  std::array<double, table_ids> time_highscore_count{};
  // By room * chat_slots + slot; only the cells a reply filled are held
  // (a full grid is 31,000 texts, made again at every start).
  std::unordered_map<int, std::string> chat_line, chat_timestamp;
  int system_status = 0;
  int api_ready = 0;
  double play_count = 0;
  std::string api_version = tarvex::api_version;
  double server_datetime = 0;  // set to 2000-01-01 00:00:00 by the constructor
  bool error_debugging = false;
  int error_last_system = 0, error_last_spec = 0;
  int ini_uploading = 0, profile_ini_uploading = 0;
  int api_update_required = 0;
  int error_system = 0, error_spec = 0;
  KeyedMap highscore_user, highscore_score, highscore_timestamp;
  KeyedMap time_highscore_user, time_highscore_score, time_highscore_timestamp;
  KeyedMap achievement_game, achievement_user;
  KeyedMap avatar_array;
  std::vector<hp::Value> noavatar_array;
  std::vector<hp::Value> user_playing_array;
  KeyedMap custom_stats_array;
  std::string username;
  // Table requests (by URL) of the latest table list still waiting for their
  // reply, and those of earlier lists that a newer list has superseded: a
  // superseded reply is dropped, so that two overlapping fetches never mix
  // two answers into one table.
  std::multiset<std::string> table_requests, superseded_table_requests;
  // The run ticket held, the one asked for, and a run waiting to be sent
  // again after a busy answer.
  RunTicket run_ticket, run_ticket_asked;
  std::vector<std::pair<std::string, hp::Value>> run_resend;
  int run_resends_left = 0;
  // Submissions waiting for their reply, oldest first (pending_scores.h).
  std::deque<SubmissionInFlight> submissions_in_flight;

  // Not reset by Tarvex_Init: the login checksum is read only while a user is
  // logged in, and the agent is ended or replaced by each start.
  std::string checksum;
  hp::EntityRef agent;

  ClientState();
  std::string& chat_line_at(int room, int slot) { return chat_line[room * chat_slots + slot]; }
  std::string& chat_timestamp_at(int room, int slot) { return chat_timestamp[room * chat_slots + slot]; }
  // An empty text for a cell no reply filled.
  std::string chat_text(bool line, int room, int slot) const {
    const auto& cells = line ? chat_line : chat_timestamp;
    auto it = cells.find(room * chat_slots + slot);
    return it == cells.end() ? std::string() : it->second;
  }
};

ClientState& state();
// The state of a program that has not started the client (tests).
void reset_state();

bool ready();
// Ready with a user logged in. Unlike Tarvex_Account_LoggedIn it records no
// error pair: the client's own tests before the ready transition must not
// leave (1, 4) behind after a good start.
bool logged_in();
void set_error(int system, int specific);
// One message to the runtime's debug channel, as one line of at most about
// max_debug_line bytes: a reply's text goes in as it came, but a hostile or
// broken service must not flood the log (line breaks show as \n, the rest
// of a long text as a count of its bytes).
constexpr size_t max_debug_line = 4096;
std::string debug_line(const std::string& text);
void debug(const std::string& text);

// Text helpers of the client.
std::string lower(std::string s);
std::string letters_digits(const std::string& s);

}  // namespace tarvex
