#include "server/embedded.h"

#include <thread>

#include "server/service.h"

namespace tarvexd {

struct EmbeddedService::Impl {
  std::unique_ptr<Service> service;
  std::thread thread;
};

EmbeddedService::~EmbeddedService() { stop(); }

void EmbeddedService::stop() {
  if (!impl_) return;
  // A service whose start threw (its database would not open) has nothing to stop.
  if (impl_->service) impl_->service->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

std::string EmbeddedService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string EmbeddedService::avatar_url() const { return base_url() + "avatars/"; }

std::unique_ptr<EmbeddedService> start_embedded(const EmbeddedOptions& opt, std::string* error) {
  try {
    Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = opt.port;
    cfg.db_path = opt.db_path;
    // Sized for the one player of the game it runs in: a network thread, a
    // worker for password hashing, one for time-window reads, two threads
    // that wait on writes (one request's write and the next), two read
    // connections. With the store's writer and the upkeep that is 12
    // threads in the game's process.
    cfg.io_threads = opt.threads;
    cfg.worker_threads = opt.worker_threads;
    cfg.write_threads = 2;
    cfg.scan_threads = 1;
    cfg.db_readers = 2;
    // One player's runs: a thread verifies them, as the shared service does.
    cfg.verify_threads = opt.verify_threads;
    cfg.verify_queue = 8;
    if (opt.pwhash_ops) cfg.pwhash_ops = opt.pwhash_ops;
    if (opt.pwhash_mem) cfg.pwhash_mem = opt.pwhash_mem;
    if (opt.keep_alive_timeout_s) cfg.keep_alive_timeout_s = opt.keep_alive_timeout_s;
    if (opt.request_timeout_s) cfg.request_timeout_s = opt.request_timeout_s;
    if (opt.max_connections) cfg.max_connections = opt.max_connections;
    if (opt.max_connections_per_address >= 0) cfg.max_connections_per_address = opt.max_connections_per_address;
    if (opt.max_body_bytes) cfg.max_body_bytes = opt.max_body_bytes;
    cfg.trusted_proxies = opt.trusted_proxies;
    cfg.clock = opt.clock;
    if (opt.hashes_per_address >= 0) cfg.hashes_per_address = opt.hashes_per_address;
    if (opt.signups_per_address_hour >= 0) cfg.signups_per_address_hour = opt.signups_per_address_hour;
    cfg.write_rate_per_token = opt.write_rate_per_token;
    cfg.write_burst_per_token = opt.write_burst_per_token;
    cfg.write_rate_per_address = opt.write_rate_per_address;
    cfg.write_burst_per_address = opt.write_burst_per_address;
    for (const auto& [name, token] : opt.games) cfg.seed_games.push_back({name, token});

    auto svc = std::unique_ptr<EmbeddedService>(new EmbeddedService);
    svc->impl_ = std::make_unique<EmbeddedService::Impl>();
    svc->impl_->service = std::make_unique<Service>(std::move(cfg));
    svc->port_ = svc->impl_->service->bind();
    Service* s = svc->impl_->service.get();
    svc->impl_->thread = std::thread([s] { s->run(); });
    return svc;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

}  // namespace tarvexd
