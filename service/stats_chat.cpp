// Statistics and chat.
#include "service/stats_chat.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "service/agent.h"
#include "service/branches.h"
#include "service/datetime.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

// The whole text must be one finite number: "12abc" gives 0 because strtod stops early, and
// "1e999" because it overflows. The letter test turns away what strtod would also accept, such as
// "0x10", "nan" and "inf".
double reply_number(const std::string& s) {
  if (s.empty() || s.size() > 64) return 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || s.find_first_of("xXnNiI") != std::string::npos) return 0;
  return v;
}

std::vector<std::pair<std::string, std::string>> parse_stats(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (out.size() < max_stats_entries) {
    std::size_t bar = text.find('|', pos);
    if (bar == std::string::npos) break;
    // Within the entry only, so that the parse stays linear in the reply.
    std::size_t colon = std::string_view(text).substr(pos, bar - pos).find(':');
    if (colon != std::string::npos) {
      // The find ran on a view that starts at pos, so the offset is made absolute. In "a:1|b:2:3|"
      // the second entry has pos 4, bar 9 and colon 1 + 4 = 5, which gives key "b" and the three
      // bytes "2:3".
      colon += pos;
      out.emplace_back(text.substr(pos, colon - pos), text.substr(colon + 1, bar - colon - 1));
    }
    pos = bar + 1;
  }
  return out;
}

std::vector<ChatEntry> parse_chat(const std::string& text) {
  std::vector<ChatEntry> out;
  std::size_t pos = 0;
  // Counts from 1 to 30, the slots of a room. An empty chunk still yields an entry, so positions
  // in the result match positions in the reply.
  for (int n = 1; n < chat_slots; ++n) {
    std::size_t end = text.find("|||", pos);
    if (end == std::string::npos) break;
    ChatEntry e;
    std::string* fields[] = {&e.user, &e.timestamp, &e.text};
    // Fields are searched within their chunk, so that a long reply is read once.
    std::string_view chunk = std::string_view(text).substr(pos, end - pos);
    std::size_t p = 0;
    for (std::string* f : fields) {
      std::size_t sep = chunk.find("%%%", p);
      // A field without its separator takes the rest of the chunk; the
      // fields after it stay empty.
      if (sep == std::string::npos) {
        *f = std::string(chunk.substr(p));
        // With p at the chunk's end, the later searches find nothing and each substr gives "", so
        // a chunk "ann" becomes user "ann" with the other fields empty.
        p = chunk.size();
        continue;
      }
      *f = std::string(chunk.substr(p, sep - p));
      p = sep + 3;
    }
    // Whatever follows the third separator is the room. A chat text that itself holds "%%%" pushes
    // its tail in here, where reply_number gives 0 and on_chat_get skips the entry.
    e.room = std::string(chunk.substr(p));
    out.push_back(std::move(e));
    pos = end + 3;
  }
  return out;
}

void on_stats(const ReplyEvent& r) {
  if (r.text == "-1") {
    // A failed statistics fetch leaves the stores and the readiness as they are.
    server_error_reaction();
    return;
  }
  ClientState& s = state();
  // Both stores are rebuilt from this reply, so a player or custom statistic it doesn't name is
  // gone afterwards. The play count and clock are not cleared and keep their old values when their
  // entries are missing. For a repeated custom key the first value stays, as add never overwrites.
  s.user_playing_array.clear();
  s.custom_stats_array.clear();
  for (auto& [key, value] : parse_stats(r.text)) {
    if (key == "playCount")
      s.play_count = reply_number(value);
    else if (key == "dateTime") {
      // A malformed date-time keeps the last good clock (not the epoch).
      if (auto t = parse_server_datetime(value))
        s.server_datetime = *t;
      else
        debug("TarvexAPI: ERROR: PHP Datetime supplied is in illegal format!");
    } else if (key == "userPlaying")
      s.user_playing_array.emplace_back(value);
    else if (key.find("custom") != std::string::npos)
      s.custom_stats_array.add(key, reply_number(value));
  }
  // Comes after the loop so that the stores are filled by then; the "-1" path above returns
  // without reaching it.
  ready_transition();
}

void on_chat_get(const ReplyEvent& r) {
  if (r.text == "0") return;
  ClientState& s = state();
  int slot = 0;
  for (const ChatEntry& e : parse_chat(r.text)) {
    // Counted before the room test, so a skipped entry still uses up its slot and the ones after
    // it keep their place in the reply.
    ++slot;
    double room = reply_number(e.room);
    if (!(room > 0 && room < chat_rooms - 1)) continue;
    int ri = static_cast<int>(room);
    s.chat_timestamp_at(ri, slot) = e.timestamp;
    s.chat_line_at(ri, slot) = e.user + ": " + e.text;
  }
}

// Only logs: post_stat's callers have already changed the local copy, and this reply doesn't
// correct it.
void on_submit_stat(const ReplyEvent& r) {
  if (!r.text.empty()) debug("Statistic Reply: " + r.text);
}

}  // namespace tarvex

using namespace tarvex;

namespace {

const char* const not_ready_text = "Tarvexium API is not yet ready!";
const char* const bounds_text = "SlotID/RoomID out of bounds.";

// The same limits as in on_chat_get. Together with the slot limit they keep cells apart: room 1
// slot 30 has index 1 * 31 + 30 = 61, and room 2 slot 1 has 63.
bool valid_room(const Value& room) { return room.number() > 0 && room.number() < chat_rooms - 1; }
bool valid_slot(const Value& slot) { return slot.number() > 0 && slot.number() <= chat_slots - 1; }

// Id 3 gives "custom3", the form of key under which on_stats stores the value; the service itself
// is sent the bare id.
std::string custom_key(const Value& id) { return "custom" + id.text(); }

void post_stat(const Value& id, double value) {
  post(Api::SubmitStat, {{"token", state().api_token}, {"stat", id}, {"val", value}});
}

// The two messages come back in place of a cell's text, so a caller can't tell them from chat by
// type. Only the not-ready case records an error pair.
Value chat_cell(const Value& room, const Value& slot, bool line) {
  if (!ready()) {
    set_error(1, 4);
    return not_ready_text;
  }
  if (!valid_room(room) || !valid_slot(slot)) return bounds_text;
  int r = static_cast<int>(room.number()), s = static_cast<int>(slot.number());
  return state().chat_text(line, r, s);
}

}  // namespace

Value Tarvex_Stats_Plays() { return state().play_count; }

Value Tarvex_Stats_User_Playing_Count() {
  if (!ready()) return 0;
  return static_cast<double>(state().user_playing_array.size());
}

// Slots count from 1 and fractions are cut, so 2.7 reads the second name. The test is written as a
// negation so that a NaN slot also ends in "N/A" and never reaches the cast.
Value Tarvex_Stats_User_Playing(const Value& slot) {
  if (!ready()) return 0;
  const auto& list = state().user_playing_array;
  double n = slot.number();
  if (!(n >= 1 && n <= static_cast<double>(list.size()))) return "N/A";
  return list[static_cast<std::size_t>(n) - 1];
}

Value Tarvex_Stats_Get(const Value& id) {
  if (!ready()) return 0;
  const KeyedMap& m = state().custom_stats_array;
  std::string key = custom_key(id);
  return m.has(key) ? Value(m.get(key).number()) : Value(-1);
}

void Tarvex_Stats_Increase(const Value& id, const Value& amount) {
  if (!ready()) return;
  KeyedMap& m = state().custom_stats_array;
  std::string key = custom_key(id);
  // A missing key would read as 0, and the amount alone would then be posted as the new total.
  if (!m.has(key)) return;
  double v = m.get(key).number() + amount.number();
  m.replace(key, v);
  // Posts the new total, not the difference: 10 increased by 5 sends 15. The local copy already
  // holds it, so further calls add up without waiting for a reply.
  post_stat(id, v);
}

void Tarvex_Stats_Decrease(const Value& id, const Value& amount) {
  if (!ready()) return;
  KeyedMap& m = state().custom_stats_array;
  std::string key = custom_key(id);
  if (!m.has(key)) return;
  // There is no lower bound: 3 decreased by 5 stores and posts -2.
  double v = m.get(key).number() - amount.number();
  m.replace(key, v);
  post_stat(id, v);
}

// Unlike the two routines above, this needs no existing entry, so it can create a statistic
// locally before the service has reported it.
void Tarvex_Stats_Set(const Value& id, const Value& value) {
  if (!ready()) return;
  state().custom_stats_array.replace(custom_key(id), value.number());
  post_stat(id, value.number());
}

void Tarvex_Stats_Update() {
  if (!ready()) return;
  post_token(Api::GetStats);
}

Value Tarvex_Chat_Line(const Value& room, const Value& slot) { return chat_cell(room, slot, true); }

Value Tarvex_Chat_Timestamp(const Value& room, const Value& slot) { return chat_cell(room, slot, false); }

Value Tarvex_Chat_Reset() {
  if (!ready()) {
    set_error(1, 4);
    return not_ready_text;
  }
  ClientState& s = state();
  // Clears the local copies only. The next Tarvex_Chat_Update then finds no timestamp in slot 1
  // and sends an empty limiter.
  s.chat_line.clear();
  s.chat_timestamp.clear();
  return 0;
}

Value Tarvex_Chat_Submit(const Value& room, const Value& text) {
  ClientState& s = state();
  if (!ready()) {
    set_error(1, 4);
    return not_ready_text;
  }
  if (!valid_room(room)) return bounds_text;
  // The result is 0 here as well as after a post, so it doesn't show whether the text was sent.
  if (Tarvex_Account_LoggedIn().number() == 0) return 0;
  post(Api::ChatSubmit, {{"token", s.api_token},
                         {"user", Tarvex_Account_Username()},
                         {"text", text.text()},
                         {"room", room},
                         {"checksum", s.checksum}});
  // The reply to ChatSubmit has no branch, so the text isn't stored locally from here; the room
  // number is left with the agent, if there is one.
  if (TarvexObject* a = current_agent()) a->chat_update = static_cast<int>(room.number());
  return 0;
}

void Tarvex_Chat_Update(const Value& room) {
  if (!ready()) {
    set_error(1, 4);
    debug(not_ready_text);
    return;
  }
  if (!valid_room(room)) {
    debug(bounds_text);
    return;
  }
  // The limiter is the stored timestamp of the room's slot 1, or an empty text when no reply has
  // filled it. The answer arrives later in on_chat_get.
  post(Api::ChatGet, {{"token", state().api_token},
                      {"limiter", state().chat_text(false, static_cast<int>(room.number()), 1)},
                      {"room", room}});
}
