#include "server/service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/datetime.h"
#include "server/http/router.h"
#include "server/protocol/context.h"
#include "server/security.h"
#include "server/store/sqlite/sqlite_store.h"

namespace tarvexd {

bool ensure_game(store::Store& st, const std::string& name, const std::string& token, std::string* error) {
  if (!Security::is_game_token(token)) {
    if (error) *error = "a token is t_ and 13 lowercase hexadecimal digits";
    return false;
  }
  std::string digest = Security::digest(token);
  if (st.game_by_token(digest)) return true;
  if (st.create_game(name, digest, now_seconds())) return true;
  if (error) *error = "the game name '" + name + "' is taken by another token";
  return false;
}

struct Service::Impl {
  Config cfg;
  std::unique_ptr<store::Store> st;
  Security security;
  protocol::GameCache games;
  protocol::Services services;
  httplib::Server http;
  int listen_fd = -1;
  // stop() may come before run() has reached httplib's loop, where httplib's
  // own stop() would be lost; these two flags close that gap.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> in_run{false};

  explicit Impl(Config c)
      : cfg(std::move(c)), st(open_store(cfg)), security(cfg), services{*st, cfg, security, &games} {}

  static std::unique_ptr<store::Store> open_store(const Config& cfg) {
    store::SqliteOptions o;
    o.path = cfg.db_path;
    o.sync_full = cfg.sync_full;
    o.readers =
        cfg.db_readers > 0 ? cfg.db_readers : std::max(8, 2 * static_cast<int>(std::thread::hardware_concurrency()));
    return store::open_sqlite_store(o);
  }
};

Service::Service(Config cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {
  for (const auto& g : impl_->cfg.seed_games) {
    std::string err;
    if (!ensure_game(*impl_->st, g.name, g.token, &err)) throw std::runtime_error(err);
  }
  auto& h = impl_->http;
  const Config& c = impl_->cfg;
  const int threads = std::max(1, c.threads);
  h.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // Without TCP_NODELAY the body's send waits for the peer's delayed ACK.
  h.set_tcp_nodelay(true);
  h.set_keep_alive_max_count(c.keep_alive_max_count);
  h.set_keep_alive_timeout(c.keep_alive_timeout_s);
  h.set_read_timeout(c.read_timeout_s, 0);
  h.set_write_timeout(c.write_timeout_s, 0);
  h.set_payload_max_length(c.max_body_bytes);
  // httplib listens with a backlog of 5; remember the socket so the backlog
  // can be raised once it is bound.
  // httplib's default options add SO_REUSEPORT, which would let a second
  // tarvexd bind the same port and silently share its traffic.
  h.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl_->listen_fd = sock;
  });
  http::install_routes(h, impl_->services);
}

Service::~Service() { stop(); }

int Service::bind() {
  const Config& c = impl_->cfg;
  int port =
      c.port == 0 ? impl_->http.bind_to_any_port(c.host) : (impl_->http.bind_to_port(c.host, c.port) ? c.port : -1);
  if (port < 0) throw std::runtime_error("cannot listen on " + c.host + ":" + std::to_string(c.port));
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, std::max(5, c.listen_backlog));
  return port;
}

void Service::run() {
  impl_->in_run = true;
  if (!impl_->stop_requested) impl_->http.listen_after_bind();
  impl_->in_run = false;
}

void Service::stop() {
  if (!impl_) return;
  impl_->stop_requested = true;
  while (impl_->in_run && !impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->http.stop();
}

store::Store& Service::store() { return *impl_->st; }
const Config& Service::config() const { return impl_->cfg; }

}  // namespace tarvexd
