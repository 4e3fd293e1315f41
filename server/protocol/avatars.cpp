// api_check_avatar.php: "0" when the user has no picture, else the name under
// which the picture is served, lower-cased as the client files it.
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {

Reply check_avatar(Services& s, const Request& r) {
  std::string_view user = r.form.value("user");
  if (!is_user_name(user)) return {200, "0"};
  std::string key = lower(user);
  return {200, s.store.has_avatar(key) ? key : "0"};
}

}  // namespace tarvexd::protocol
