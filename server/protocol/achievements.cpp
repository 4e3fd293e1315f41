// Achievements: the game's list "ID_TITLE|..." then "$" then the user's
// earned ids "ID|...". Titles are kept free of "|" and "$" when they are added.
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {

Reply get_achievements(Services& s, const Request& r) {
  auto list = s.store.achievements(r.game->id);
  if (list.empty()) return {200, "0"};
  std::string out;
  for (const auto& a : list) {
    out += std::to_string(a.id);
    out += '_';
    out += a.title;
    out += '|';
  }
  out += '$';
  // Earned lists are public, like the tables: the login's own request for
  // them carries no checksum.
  std::string_view user = r.form.value("user");
  if (is_user_name(user)) {
    if (auto acc = s.store.account(lower(user))) {
      for (int64_t id : s.store.earned(r.game->id, acc->id)) {
        out += std::to_string(id);
        out += '|';
      }
    }
  }
  return {200, out};
}

Reply submit_ach(Services& s, const Request& r) {
  auto id = parse_int(r.form.value("id"), 1, INT32_MAX);
  if (!id) return {400, "0"};
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  return s.store.earn(r.game->id, actor->id, *id, r.now) ? Reply{200, "1"} : Reply{404, "0"};
}

}  // namespace tarvexd::protocol
