// Statistics: "key:value|" entries. The date-time entry keeps its colons,
// since the client splits an entry at its first ":" only.
#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {

Reply get_stats(Services& s, const Request& r) {
  const int64_t game = r.game->id;
  std::string out = "playCount:" + std::to_string(s.store.play_count(game)) + "|";
  out += "dateTime:" + format_server_time(r.now) + "|";
  for (const auto& name : s.store.playing(game, r.now - s.cfg.presence_window_s)) out += "userPlaying:" + name + "|";
  for (const auto& st : s.store.custom_stats(game))
    out += "custom" + std::to_string(st.id) + ":" + format_number(st.value) + "|";
  return {200, out};
}

Reply submit_stat(Services& s, const Request& r) {
  auto id = parse_int(r.form.value("stat"), 1, INT32_MAX);
  auto val = parse_number(r.form.value("val"));
  if (!id || !val) return {400, "0"};
  if (!s.store.set_custom_stat(r.game->id, *id, *val, s.cfg.max_custom_stats)) return {413, "0"};
  return {200, "1"};
}

}  // namespace tarvexd::protocol
