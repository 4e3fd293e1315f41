#pragma once
// Token buckets on writes, one per game token and one per client address: a
// bucket holds up to `burst` writes and refills at `per_second`. A write
// takes one from both or, when either is empty, from neither and is refused.
// The levels are saved to the store (save(), load()), so a restart does not
// refill every bucket.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/store/store.h"

namespace tarvexd::ops {

struct RateRule {
  double per_second = 0;  // 0: no limit
  double burst = 0;
};

class RateLimiter {
 public:
  RateLimiter(RateRule per_token, RateRule per_address);

  // "" when the write may go ahead; else the limit that refused it: "token"
  // or "address". `now` is in seconds (Unix time, fractions allowed).
  std::string_view take(int64_t game, std::string_view address, double now);
  // Seconds until the limit that refused has a write again.
  double retry_after(int64_t game, std::string_view address, double now);

  // Writes refused so far by the token's limit and by the address's.
  std::pair<uint64_t, uint64_t> refused() const { return {by_token_.load(), by_address_.load()}; }

  // Buckets taken from since the last save, as "rate:" limit states (a
  // bucket that refills is saved only when next taken from: its level and
  // time say how full it is by now).
  std::vector<store::LimitState> save(double now);
  void load(const std::vector<store::LimitState>& states);

  // Keeps the buckets in a store that every server shares
  // (store.holds_limits()) instead of in memory: the budget is the fleet's.
  void share(store::Store* st) { shared_ = st; }

 private:
  struct Bucket {
    double level = 0;
    double at = 0;
  };
  static void refill(Bucket& b, const RateRule& r, double now);
  Bucket& bucket(const std::string& key, const RateRule& r, double now);
  void trim(double now);

  const RateRule token_, address_;
  std::mutex m_;
  std::unordered_map<std::string, Bucket> buckets_;  // "game:ID" and "addr:ADDRESS"
  std::unordered_set<std::string> changed_;          // to save
  store::Store* shared_ = nullptr;
  std::atomic<uint64_t> by_token_{0}, by_address_{0};
};

}  // namespace tarvexd::ops
