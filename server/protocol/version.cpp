// api_check_version.php: the client compares our answer with its own version
// text. Every client checks once per start, so this is where plays are counted.
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {

Reply check_version(Services& s, const Request& r) {
  s.store.count_play(r.game->id);
  return {200, s.cfg.client_version};
}

}  // namespace tarvexd::protocol
