#pragma once
// The event-driven HTTP/1.1 server under tarvexd. A few network threads serve
// every connection: an idle or slow client holds a socket and a few hundred
// bytes, never a thread. Every request has one deadline for its headers and
// body together, idle keep-alive connections are closed after a short time,
// open connections are capped in all and per client address, and no body is
// held past the body limit in any encoding. Routes marked blocking run on
// worker threads of their own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/http/message.h"

namespace tarvexd::http {

class Router;

struct Limits {
  size_t max_body = 256 * 1024;  // after decoding, and before it too
  size_t max_header = 16 * 1024;
  int request_timeout_ms = 10000;  // headers and body, from the request's first byte
  int idle_timeout_ms = 5000;      // a keep-alive connection between requests
  int write_timeout_ms = 10000;
  int max_connections = 10000;
  int max_connections_per_address = 256;  // 0: no cap per address
  int max_requests_per_connection = 10000;
  int io_threads = 0;      // 0: one per core the process may run on
  int worker_threads = 0;  // for heavy routes; 0: half the hardware threads, at least 2; a count set is kept
  // For blocking routes, which mostly sleep while the store commits a batch:
  // as many as the writes that should be able to share one commit. 0: 128.
  int blocking_threads = 0;
  int scan_threads = 2;  // for scans (time-window reads)
  int listen_backlog = 1024;
  // Reverse proxies whose X-Forwarded-For names the client: limits per client
  // then go by that address, and the proxy's own connections are not capped
  // per address. Nobody else's X-Forwarded-For is believed.
  std::vector<std::string> trusted_proxies;
};

// Figures for operators; read at any time.
struct ServerCounters {
  int64_t open_connections = 0;
  uint64_t accepted = 0;
  uint64_t refused_full = 0;     // the global cap was reached
  uint64_t refused_address = 0;  // the client's address had its share
  uint64_t timed_out = 0;        // a request missed its deadline
  uint64_t too_large = 0;        // 413s
  uint64_t requests = 0;
};

class Server {
 public:
  // The router must outlive the server.
  Server(const Router& router, Limits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (0: a free port) and returns the bound port; throws on failure.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns once the requests in flight are answered.
  void run();
  // Safe from any thread, before or during run(), more than once.
  void stop();
  ServerCounters counters() const;
  // Told of every answer, on the thread that writes it: the request (its body
  // already gone), the status, the body's size and the seconds from the
  // request's headers to the answer. Set before run().
  using Observer = std::function<void(const Request&, int status, size_t bytes, double seconds)>;
  void observe(Observer o);

 private:
  friend class Session;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvexd::http
