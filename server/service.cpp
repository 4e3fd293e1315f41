#include "server/service.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "server/datetime.h"
#include "server/http/router.h"
#include "server/http/routes.h"
#include "server/http/server.h"
#include "server/protocol/context.h"
#include "server/protocol/login_guard.h"
#include "server/security.h"
#include "server/store/open.h"

namespace tarvexd {

bool ensure_game(store::Store& st, const std::string& name, const std::string& token, std::string* error) {
  if (!Security::is_game_token(token)) {
    if (error) *error = "a token is t_ and 13 lowercase hexadecimal digits";
    return false;
  }
  std::string digest = Security::digest(token);
  if (st.game_by_token(digest)) return true;
  if (st.create_game(name, digest, now_seconds())) return true;
  // Another server on the same database may have made it just now.
  if (st.game_by_token(digest)) return true;
  if (error) *error = "the game name '" + name + "' is taken by another token";
  return false;
}

struct Service::Impl {
  Config cfg;
  std::unique_ptr<store::Store> st;
  Security security;
  protocol::GameCache games;
  protocol::LoginGuard guard;
  protocol::Services services;
  http::Router router;
  std::unique_ptr<http::Server> server;

  explicit Impl(Config c)
      : cfg(std::move(c)),
        st(open_store(cfg)),
        security(cfg),
        guard(cfg),
        services{*st, cfg, security, &games, &guard} {}

  static std::unique_ptr<store::Store> open_store(const Config& cfg) {
    return store::open_store(cfg.db_path, {cfg.sync_full, cfg.db_readers});
  }

  static http::Limits limits(const Config& c) {
    http::Limits l;
    l.max_body = c.max_body_bytes;
    l.request_timeout_ms = c.request_timeout_s * 1000;
    l.idle_timeout_ms = c.keep_alive_timeout_s * 1000;
    l.write_timeout_ms = c.write_timeout_s * 1000;
    l.max_connections = c.max_connections;
    l.max_connections_per_address = c.max_connections_per_address;
    l.max_requests_per_connection = static_cast<int>(std::min<size_t>(c.keep_alive_max_count, 1 << 30));
    l.io_threads = c.io_threads;
    l.worker_threads = c.worker_threads;
    l.blocking_threads = c.write_threads;
    l.listen_backlog = c.listen_backlog;
    return l;
  }
};

Service::Service(Config cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {
  for (const auto& g : impl_->cfg.seed_games) {
    std::string err;
    if (!ensure_game(*impl_->st, g.name, g.token, &err)) throw std::runtime_error(err);
  }
  http::install_protocol_routes(impl_->router, impl_->services);
  impl_->server = std::make_unique<http::Server>(impl_->router, Impl::limits(impl_->cfg));
}

Service::~Service() {
  if (impl_) impl_->server.reset();  // stops it and finishes what it has queued
}

int Service::bind() { return impl_->server->bind(impl_->cfg.host, impl_->cfg.port); }

void Service::run() { impl_->server->run(); }

void Service::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
}

http::Router& Service::router() { return impl_->router; }
http::ServerCounters Service::counters() const { return impl_->server->counters(); }
store::Store& Service::store() { return *impl_->st; }
const Config& Service::config() const { return impl_->cfg; }

}  // namespace tarvexd
