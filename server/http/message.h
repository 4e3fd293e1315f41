#pragma once
// One HTTP request as the layer hands it to a route, and the answer a route
// gives back. Bodies arrive whole and already decoded from their transfer and
// content encodings, never larger than the server's body limit.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvexd::http {

enum class Method { Get, Post, Other };

struct Request {
  Method method = Method::Other;
  std::string path;   // the target before any "?", as sent (not percent-decoded)
  std::string query;  // after the "?", or ""
  std::string body;
  std::string peer;           // the client's address: limits kept per client key on it
  bool gzip_ok = false;       // the client takes gzip replies
  std::string if_none_match;  // for answers a browser may have already
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // A body shared with a cache rather than copied into `body`, which is
  // empty then.
  std::shared_ptr<const std::string> shared_body;
  std::vector<std::pair<std::string, std::string>> headers;  // any beyond the type and length
  bool compressible = false;  // sent gzipped to a client that takes it (pages, not the protocol's replies)
};

}  // namespace tarvexd::http
