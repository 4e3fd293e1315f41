/*
 * Counts answered requests per thread and renders them, with store and network figures, as
 * Prometheus text. observe() writes to the calling thread's own shard, so threads serving requests
 * rarely wait for each other; render() sums the shards when asked. Locks are taken in one order,
 * the shard list first and then a shard: shard() lets go of the list before observe() locks the
 * shard.
 */
#include "server/ops/metrics.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "server/http/router.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::ops {
namespace {

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments against fmt.
void line(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void line(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so a 600-byte line is cut to the
  // 511 bytes that buf really holds. The newline is added afterwards, so even a cut line ends
  // properly.
  if (n > 0) out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
  out += '\n';
}

void head(std::string& out, const char* name, const char* type, const char* help) {
  line(out, "# HELP %s %s", name, help);
  line(out, "# TYPE %s %s", name, type);
}

}  // namespace

std::string endpoint_label(std::string_view path) {
  if (path == "/healthz") return "healthz";
  if (path == "/metrics") return "metrics";
  if (path == "/" || path == "/index.html") return "boards";
  if (path.rfind("/board/", 0) == 0) return "board";
  std::string_view last = http::last_segment(path);
  // Only names the protocol knows become labels; other paths end as "other". Otherwise each
  // made-up path would add a time series of its own.
  if (protocol::find_endpoint(last)) return std::string(last);
  std::string_view before = path.substr(0, path.size() - last.size());
  if (before.size() >= 9 && before.substr(before.size() - 9) == "/avatars/") return "avatar";
  return "other";
}

namespace {
// Starts at 1 because 0 marks a thread that has no shard yet.
std::atomic<uint64_t> next_metrics_id{1};
}  // namespace

Metrics::Metrics() : id_(next_metrics_id.fetch_add(1)) {}
Metrics::~Metrics() = default;

Metrics::Shard& Metrics::shard() {
  thread_local uint64_t owner = 0;
  thread_local Shard* mine = nullptr;
  // The thread remembers one shard, tagged with the id of its Metrics. Ids are not reused, so a
  // new Metrics at the address of a destroyed one cannot match a stale pointer. Only a mismatch
  // takes the shared lock. The shard is held by pointer, so it stays put as the map grows.
  if (owner != id_) {
    std::lock_guard l(m_);
    auto& s = shards_[std::this_thread::get_id()];
    if (!s) s = std::make_unique<Shard>();
    mine = s.get();
    owner = id_;
  }
  return *mine;
}

void Metrics::observe(const std::string& endpoint, int status, double seconds) {
  Shard& s = shard();
  std::lock_guard l(s.m);
  // Repeats of the same endpoint and status skip both map lookups. The kept pointers rely on map
  // entries not moving when others are added.
  if (!s.last_count || s.last_status != status || s.last_endpoint != endpoint) {
    s.last_count = &s.requests[{endpoint, status}];
    s.last_latency = &s.latency[endpoint];
    s.last_endpoint = endpoint;
    s.last_status = status;
  }
  ++*s.last_count;
  Histogram& h = *s.last_latency;
  size_t i = 0;
  while (i < kBuckets.size() && seconds > kBuckets[i]) ++i;
  // Each time is counted in one bucket only, the first whose bound is not below it. A time past
  // the last bound goes into count and sum alone.
  if (i < kBuckets.size()) ++h.le[i];
  ++h.count;
  h.sum += seconds;
}

std::string Metrics::render(const store::StoreMetrics& st, const http::ServerCounters& net,
                            std::pair<uint64_t, uint64_t> limited) const {
  std::string out;
  out.reserve(8192);
  {
    // Every thread's counts, summed.
    std::map<std::pair<std::string, int>, uint64_t> requests;
    std::map<std::string, Histogram> latency;
    {
      // Both maps are filled under the locks and formatted after they are released, so building
      // the text does not hold up observe().
      std::lock_guard l(m_);
      for (const auto& [thread, s] : shards_) {
        std::lock_guard sl(s->m);
        for (const auto& [key, n] : s->requests) requests[key] += n;
        for (const auto& [ep, h] : s->latency) {
          Histogram& sum = latency[ep];
          for (size_t i = 0; i < kBuckets.size(); ++i) sum.le[i] += h.le[i];
          sum.count += h.count;
          sum.sum += h.sum;
        }
      }
    }
    head(out, "tarvexd_requests_total", "counter", "Requests answered, by endpoint and HTTP status.");
    for (const auto& [key, n] : requests)
      line(out, "tarvexd_requests_total{endpoint=\"%s\",status=\"%d\"} %llu", key.first.c_str(), key.second,
           static_cast<unsigned long long>(n));
    head(out, "tarvexd_request_duration_seconds", "histogram",
         "Time from a request's headers to its answer, by endpoint.");
    for (const auto& [ep, h] : latency) {
      uint64_t cum = 0;
      for (size_t i = 0; i < kBuckets.size(); ++i) {
        // The format wants running totals: buckets holding 2, 3 and 0 are written as 2, 5 and 5.
        // The +Inf line uses count, which also includes times past the last bound.
        cum += h.le[i];
        line(out, "tarvexd_request_duration_seconds_bucket{endpoint=\"%s\",le=\"%g\"} %llu", ep.c_str(), kBuckets[i],
             static_cast<unsigned long long>(cum));
      }
      line(out, "tarvexd_request_duration_seconds_bucket{endpoint=\"%s\",le=\"+Inf\"} %llu", ep.c_str(),
           static_cast<unsigned long long>(h.count));
      line(out, "tarvexd_request_duration_seconds_sum{endpoint=\"%s\"} %.9g", ep.c_str(), h.sum);
      line(out, "tarvexd_request_duration_seconds_count{endpoint=\"%s\"} %llu", ep.c_str(),
           static_cast<unsigned long long>(h.count));
    }
  }
  head(out, "tarvexd_store_seconds_total", "counter",
       "Time callers spent in the store: reads, and writes until durable.");
  line(out, "tarvexd_store_seconds_total{op=\"read\"} %.9g", st.read_seconds);
  line(out, "tarvexd_store_seconds_total{op=\"write\"} %.9g", st.write_seconds);
  head(out, "tarvexd_store_operations_total", "counter", "Store calls, by kind.");
  line(out, "tarvexd_store_operations_total{op=\"read\"} %llu", static_cast<unsigned long long>(st.reads));
  line(out, "tarvexd_store_operations_total{op=\"write\"} %llu", static_cast<unsigned long long>(st.writes));
  head(out, "tarvexd_store_write_transactions_total", "counter", "Transactions that carried the writes.");
  line(out, "tarvexd_store_write_transactions_total %llu", static_cast<unsigned long long>(st.write_batches));
  head(out, "tarvexd_store_queue_depth", "gauge", "Writes (SQLite) or callers (PostgreSQL) waiting for the store.");
  line(out, "tarvexd_store_queue_depth %zu", st.queue_depth);
  head(out, "tarvexd_open_connections", "gauge", "Client connections open now.");
  line(out, "tarvexd_open_connections %lld", static_cast<long long>(net.open_connections));
  head(out, "tarvexd_connections_accepted_total", "counter", "Client connections accepted.");
  line(out, "tarvexd_connections_accepted_total %llu", static_cast<unsigned long long>(net.accepted));
  head(out, "tarvexd_connections_refused_total", "counter", "Connections refused by the caps.");
  line(out, "tarvexd_connections_refused_total{cap=\"all\"} %llu", static_cast<unsigned long long>(net.refused_full));
  line(out, "tarvexd_connections_refused_total{cap=\"address\"} %llu",
       static_cast<unsigned long long>(net.refused_address));
  head(out, "tarvexd_requests_timed_out_total", "counter", "Requests that missed their deadline.");
  line(out, "tarvexd_requests_timed_out_total %llu", static_cast<unsigned long long>(net.timed_out));
  head(out, "tarvexd_writes_limited_total", "counter", "Writes refused by the rate limits, by limit.");
  line(out, "tarvexd_writes_limited_total{limit=\"token\"} %llu", static_cast<unsigned long long>(limited.first));
  line(out, "tarvexd_writes_limited_total{limit=\"address\"} %llu", static_cast<unsigned long long>(limited.second));
  return out;
}

}  // namespace tarvexd::ops
