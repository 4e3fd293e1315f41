// Chat rooms 1 to 999. A fetch answers the newest lines, newest first, as
// user "%%%" time "%%%" text "%%%" room "|||", or "0" when nothing is newer
// than the time the client already has.
#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {
namespace {

std::optional<int> room_id(std::string_view s) {
  auto v = parse_int(s, 1, 999);
  if (!v || s[0] == '0') return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

// Makes a line safe inside the reply: control characters become spaces, no
// run of three "%" or "|" survives, and a trailing "%" would merge with the
// field separator that follows it, so it gets a space after it.
std::string neutralise_chat_text(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 4);
  size_t run = 0;
  for (char c : in) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
    if ((c == '%' || c == '|') && !out.empty() && out.back() == c) {
      if (++run == 3) {
        out.push_back(' ');
        run = 1;
      }
    } else {
      run = 1;
    }
    out.push_back(c);
  }
  if (!out.empty() && out.back() == '%') out.push_back(' ');
  return out;
}

Reply chat_get(Services& s, const Request& r) {
  auto room = room_id(r.form.value("room"));
  if (!room) return {400, "0"};
  auto lines = s.store.recent_chat(r.game->id, *room, s.cfg.chat_lines);
  if (lines.empty()) return {200, "0"};
  // An unreadable limiter is taken as none: the client then gets every line.
  if (auto limiter = parse_server_time(r.form.value("limiter")))
    if (lines.front().at <= *limiter) return {200, "0"};
  std::string out;
  for (const auto& l : lines) {
    out += l.user + "%%%" + format_server_time(l.at) + "%%%" + l.text + "%%%" + std::to_string(l.room) + "|||";
  }
  return {200, out};
}

Reply chat_submit(Services& s, const Request& r) {
  auto room = room_id(r.form.value("room"));
  std::string_view text = r.form.value("text");
  if (!room || text.empty() || text.size() > s.cfg.chat_max_bytes) return {400, "0"};
  std::string clean = neutralise_chat_text(text);
  if (!is_clean_text(clean, s.cfg.chat_max_bytes + 8) || clean.find_first_not_of(' ') == std::string::npos)
    return {400, "0"};
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  s.store.post_chat(r.game->id, *room, actor->name, clean, r.now);
  return {200, "1"};
}

}  // namespace tarvexd::protocol
