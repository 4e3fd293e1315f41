#pragma once
// What /metrics reports, in the Prometheus text format: requests by endpoint
// and status, a latency histogram per endpoint, the store's time and queue,
// the HTTP layer's connections, and refusals by the write limits.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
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
  mutable std::mutex m_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, Histogram> latency_;
};

}  // namespace tarvexd::ops
