// User profiles: the sections "profile" (the user's own data), "system"
// (dates the service writes) and the requesting game's section, named by its
// token. Other games' sections are never sent, since their names are tokens.
#include <algorithm>
#include <mutex>

#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/inidoc.h"

namespace tarvexd::protocol {
namespace {

// Keys of "profile" a client may write; "email" is set at sign-up only.
constexpr std::string_view kWritable[] = {"day", "month", "year", "firstname", "lastname", "website"};
constexpr std::string_view kOrder[] = {"firstname", "lastname", "email", "website", "day", "month", "year"};

}  // namespace

Reply get_profile(Services& s, const Request& r) {
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  auto acc = s.store.account(actor->key);
  if (!acc) return {403, "0"};

  std::vector<store::IniEntry> doc;
  auto prof = s.store.profile(actor->id);
  for (auto key : kOrder)
    for (const auto& kv : prof)
      if (kv.key == key) doc.push_back({"profile", kv.key, kv.value});
  doc.push_back({"system", "join", format_server_time(acc->joined)});
  doc.push_back({"system", "last", acc->last_login ? format_server_time(acc->last_login) : ""});
  for (const auto& kv : s.store.game_profile(actor->id, r.game->id)) doc.push_back({r.token, kv.key, kv.value});
  return {200, render_ini(doc)};
}

Reply upload_profile(Services& s, const Request& r) {
  if (!r.form.has("str")) return {400, "0"};
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  auto chunk = parse_chunk(r.form.value("str"));
  std::vector<store::KeyValue> prof, data;
  for (auto& e : chunk.entries) {
    if (e.section == "profile") {
      bool writable = std::find(std::begin(kWritable), std::end(kWritable), e.key) != std::end(kWritable);
      if (writable && text_length(e.value) <= 256) prof.push_back({e.key, e.value});
    } else if (e.section == r.token) {
      data.push_back({e.key, e.value});
    }
    // "system" belongs to the service; other sections belong to other games.
  }
  // The document the client gets must stay one it keeps (the "system" dates are small).
  static std::mutex merging;
  std::lock_guard lock(merging);
  std::vector<store::IniEntry> now_doc, changes;
  for (const auto& kv : s.store.profile(actor->id)) now_doc.push_back({"profile", kv.key, kv.value});
  for (const auto& kv : s.store.game_profile(actor->id, r.game->id)) now_doc.push_back({r.token, kv.key, kv.value});
  for (const auto& kv : prof) changes.push_back({"profile", kv.key, kv.value});
  for (const auto& kv : data) changes.push_back({r.token, kv.key, kv.value});
  if (merged_ini_size(now_doc, changes) + 128 > kMaxIniDocument) return {413, "0"};
  if (!s.store.merge_profile(actor->id, r.game->id, prof, data, s.cfg.max_profile_entries)) return {413, "0"};
  return {200, "1"};
}

}  // namespace tarvexd::protocol
