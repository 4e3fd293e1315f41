#pragma once
// Runs tarvexd inside another program (the game on a player's machine, or a
// test) on a background thread, bound to 127.0.0.1.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvexd {

struct EmbeddedOptions {
  std::string db_path;
  int port = 0;  // 0: a free port, read back with port()
  // Games to make sure of, as (name, token): a game build carries its token.
  std::vector<std::pair<std::string, std::string>> games;
  int threads = 1;         // network threads: one player's game needs one
  int worker_threads = 1;  // password hashing and other slow work
  int verify_threads = 1;  // -1: take no runs
  // Tests change these; 0 keeps the service's defaults.
  unsigned long long pwhash_ops = 0;
  size_t pwhash_mem = 0;
  int keep_alive_timeout_s = 0;
  int request_timeout_s = 0;
  int max_connections = 0;
  int max_connections_per_address = -1;  // -1: the default; 0: no cap
  int signups_per_address_hour = -1;     // -1: the default; 0: no limit
  int hashes_per_address = -1;           // -1: the default; 0: no cap
  size_t max_body_bytes = 0;
  // Write limits; none by default, as the player's own machine needs none.
  double write_rate_per_token = 0, write_burst_per_token = 0;
  double write_rate_per_address = 0, write_burst_per_address = 0;
  std::vector<std::string> trusted_proxies;
  std::function<int64_t()> clock;  // tests: the service's seconds; empty: the system clock
};

class EmbeddedService {
 public:
  ~EmbeddedService();  // stops the service
  int port() const { return port_; }
  // The base URL of the service's endpoints and of its avatars.
  std::string base_url() const;
  std::string avatar_url() const;
  void stop();

 private:
  friend std::unique_ptr<EmbeddedService> start_embedded(const EmbeddedOptions&, std::string*);
  EmbeddedService() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// nullptr (and a message in *error) when the database cannot be opened or the
// port cannot be bound.
std::unique_ptr<EmbeddedService> start_embedded(const EmbeddedOptions& opt, std::string* error = nullptr);

}  // namespace tarvexd
