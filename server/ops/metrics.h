#pragma once
// What /metrics reports, in the Prometheus text format: requests by endpoint
// and status, a latency histogram per endpoint, the store's time and queue,
// the HTTP layer's connections, and refusals by the write limits.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "server/http/server.h"
#include "server/store/store.h"

namespace tarvexd::ops {

// The label for a request path: a known endpoint's name, or one of a few
// fixed words, so a client cannot grow the set of series.
std::string endpoint_label(std::string_view path);

class Metrics {
 public:
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1,    2.5};

  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // From any thread; each counts into a shard of its own.
  void observe(const std::string& endpoint, int status, double seconds);
  // limited: writes refused by the per-token and the per-address limit.
  std::string render(const store::StoreMetrics& st, const http::ServerCounters& net,
                     std::pair<uint64_t, uint64_t> limited) const;

 private:
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> le{};  // counts per bucket (not cumulative)
    uint64_t count = 0;
    double sum = 0;
  };
  // The counts of one thread. Every answer is counted, many thousands a
  // second on each network thread: one lock and one map for them all had
  // the threads queue for it. A shard's lock is only ever wanted by its own
  // thread and by a render.
  struct Shard {
    std::mutex m;
    std::map<std::pair<std::string, int>, uint64_t> requests;
    std::map<std::string, Histogram> latency;
    // The series counted last, found again without a look-up: a thread
    // mostly answers the same request over and over.
    std::string last_endpoint;
    int last_status = 0;
    uint64_t* last_count = nullptr;
    Histogram* last_latency = nullptr;
  };
  Shard& shard();

  const uint64_t id_;     // this one's, so a thread's remembered shard is never another's
  mutable std::mutex m_;  // guards the list of shards
  std::map<std::thread::id, std::unique_ptr<Shard>> shards_;
};

}  // namespace tarvexd::ops
