#include "server/http/router.h"

#include <httplib.h>

#include "server/datetime.h"
#include "server/png.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::http {

void install_routes(httplib::Server& svr, protocol::Services& s) {
  // The base path is free, so the service can sit under any folder of a
  // reverse proxy; only the last segment names the endpoint. Reading the body
  // ourselves keeps httplib from parsing it into params with its own (lax)
  // rules and its fixed 8 KiB limit on form bodies.
  svr.Post(R"(/(?:[^?]*/)?(api_[a-z_]+\.php))",
           [&s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
             const protocol::Endpoint* e = protocol::find_endpoint(req.matches[1].str());
             if (!e) {
               res.status = 404;
               return;
             }
             std::string body;
             bool complete = read([&](const char* data, size_t n) {
               body.append(data, n);
               return true;
             });
             protocol::Reply reply = complete ? protocol::handle(s, *e, body, now_seconds()) : protocol::oversize(*e);
             res.status = reply.status;
             res.set_content(reply.text, "text/plain; charset=utf-8");
           });

  svr.Get(R"(/(?:[^?]*/)?avatars/([A-Za-z0-9]+)\.png)", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1].str();
    if (name == "defaultAvatar") {
      res.set_content(default_avatar_png(), "image/png");
      return;
    }
    if (!protocol::is_user_name(name)) {
      res.status = 404;
      return;
    }
    try {
      auto png = s.store.avatar(protocol::lower(name));
      if (!png) {
        res.status = 404;
        return;
      }
      res.set_header("Cache-Control", "no-cache");
      res.set_content(*png, "image/png");
    } catch (const std::exception&) {
      res.status = 500;
    }
  });

  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("-1", "text/plain; charset=utf-8");
  });
}

}  // namespace tarvexd::http
