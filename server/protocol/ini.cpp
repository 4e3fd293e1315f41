// The shared INI: one document per game, read and merged by any holder of
// the game's token.
#include <mutex>

#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/inidoc.h"

namespace tarvexd::protocol {

Reply get_ini(Services& s, const Request& r) {
  auto doc = s.store.game_ini(r.game->id);
  if (doc.empty()) return {200, "0"};
  return {200, render_ini(doc)};
}

Reply upload_ini(Services& s, const Request& r) {
  if (!r.form.has("str")) return {400, "0"};
  auto chunk = parse_chunk(r.form.value("str"));
  // Looked at and merged under one lock, so two uploads cannot both pass.
  static std::mutex merging;
  std::lock_guard lock(merging);
  if (merged_ini_size(s.store.game_ini(r.game->id), chunk.entries) > kMaxIniDocument) return {413, "0"};
  if (!s.store.merge_game_ini(r.game->id, chunk.entries, s.cfg.max_ini_entries)) return {413, "0"};
  return {200, "1"};
}

}  // namespace tarvexd::protocol
