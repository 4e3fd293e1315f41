#pragma once
// Dispatch by path: the HTTP layer asks the router for the route of a
// request's method and path, and knows nothing of what the routes answer.
// Four kinds of path, tried in this order:
//   exact     "/healthz"                      the whole path
//   prefix    "/board/" + anything            the start of the path
//   folder    <any base>/avatars/NAME.png     the segment before the last one
//   endpoint  <any base>/api_get_stats.php    the last segment
// "Any base" lets the service sit in a folder of its own behind a reverse proxy.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http/message.h"

namespace tarvexd::http {

// Where a route runs. The network threads serve every connection, so only
// quick work (a read of a few hundred microseconds) runs on them; work that
// may wait (for the disk, a lock) runs on worker threads, and heavy work
// (password hashing) on workers of its own.
// Scans (reads whose cost grows with the data) get a pool of their own,
// small, so that however many arrive they hold few store readers and no
// network thread.
enum class Work { Quick, Blocking, Heavy, Scan };

struct Route {
  std::function<Response(const Request&)> handle;
  // The body of the answer to a request refused before the route ran (a body
  // over the limit, an encoding the service does not read): the protocol's
  // refusal, so the client reads the refusal it expects.
  std::string refusal;
  Work work = Work::Quick;
  // For work off the network threads: a quick look, on the network thread,
  // that may answer at once instead (a client over its share), so a flood
  // of refusals never reaches the workers. Empty: always go on.
  std::function<std::optional<Response>(const Request&)> admit;
};

class Router {
 public:
  void exact(Method m, std::string path, Route r);
  void prefix(Method m, std::string start, Route r);
  void folder(Method m, std::string folder, Route r);
  void endpoint(Method m, std::string name, Route r);

  // nullptr when nothing answers the method and path.
  const Route* find(Method m, std::string_view path) const;
  // The methods that do answer the path, as an Allow header lists them ("GET,
  // POST"); "" when none does.
  std::string allowed(std::string_view path) const;

 private:
  using Table = std::unordered_map<std::string, Route>;
  static std::string key(Method m, std::string_view name);
  Table exact_, folder_, endpoint_;
  std::vector<std::pair<std::string, Route>> prefix_;
};

// The last segment of a path ("NAME.png" of "/a/avatars/NAME.png").
std::string_view last_segment(std::string_view path);

}  // namespace tarvexd::http
