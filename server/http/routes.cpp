/*
 * Connects the protocol's endpoints to the router: each becomes a POST route whose handler passes
 * the body and the peer to protocol::handle and turns the reply into a Response. Avatars are
 * served by GET from a folder route. The handlers hold the Services and the Endpoint entries by
 * reference, so both must outlive the routes.
 */
#include "server/http/routes.h"

#include "server/datetime.h"
#include "server/http/router.h"
#include "server/png.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::http {
namespace {

Response text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response avatar(protocol::Services& s, const Request& req) {
  std::string_view file = last_segment(req.path);
  constexpr std::string_view kPng = ".png";
  if (file.size() <= kPng.size() || file.substr(file.size() - kPng.size()) != kPng) return text(404, "");
  std::string name(file.substr(0, file.size() - kPng.size()));
  Response r;
  r.content_type = "image/png";
  // Answered before the store is asked, so this name gives the default picture whatever the store
  // holds.
  if (name == "defaultAvatar") {
    r.body = default_avatar_png();
    return r;
  }
  if (!protocol::is_user_name(name)) return text(404, "");
  auto png = s.store.avatar(protocol::lower(name));
  if (!png) return text(404, "");
  // A browser may keep the picture but must check with the server before using it again.
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.body = std::move(*png);
  return r;
}

}  // namespace

void install_protocol_routes(Router& router, protocol::Services& s) {
  for (const protocol::Endpoint& e : protocol::endpoints()) {
    Route r;
    r.refusal = std::string(e.refusal);
    r.work = e.cost == protocol::Cost::Read    ? Work::Quick
             : e.cost == protocol::Cost::Write ? Work::Blocking
             : e.cost == protocol::Cost::Scan  ? Work::Scan
                                               : Work::Heavy;
    r.handle = [&s, &e](const Request& req) {
      // A configured clock stands in for the system's, and is read anew for each request.
      protocol::Reply reply = protocol::handle(s, e, req.body, req.peer, s.cfg.clock ? s.cfg.clock() : now_seconds());
      Response out = text(reply.status, std::move(reply.text));
      out.shared_body = std::move(reply.shared);
      return out;
    };
    // Hashing endpoints alone are checked early; no reply from busy lets the request go on to the
    // workers.
    if (e.cost == protocol::Cost::Hash)
      r.admit = [&s, &e](const Request& req) -> std::optional<Response> {
        auto reply = protocol::busy(s, e, req.peer);
        if (!reply) return std::nullopt;
        return text(reply->status, reply->text);
      };
    router.endpoint(Method::Post, std::string(e.path), std::move(r));
  }
  Route pictures;
  pictures.handle = [&s](const Request& req) { return avatar(s, req); };
  router.folder(Method::Get, "avatars", std::move(pictures));
}

}  // namespace tarvexd::http
