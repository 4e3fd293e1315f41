#pragma once
// One running tarvexd: the store, the protocol's routes, the HTTP server and
// their settings.
#include <memory>
#include <string>

#include "server/config.h"

namespace tarvexd {

namespace store {
class Store;
}
namespace http {
class Router;
struct ServerCounters;
}  // namespace http

// Makes sure a game with this token exists (creating it under the name when
// it does not); false with a message when the name belongs to another token.
bool ensure_game(store::Store& st, const std::string& name, const std::string& token, std::string* error);

class Service {
 public:
  explicit Service(Config cfg);  // opens the database and seeds its games; throws on failure
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds cfg.host:cfg.port (0: a free port) and returns the bound port.
  int bind();
  // Serves until stop(); returns when the last connection has been answered.
  void run();
  void stop();
  // Routes beyond the protocol's are added here before bind().
  http::Router& router();
  http::ServerCounters counters() const;
  store::Store& store();
  const Config& config() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvexd
