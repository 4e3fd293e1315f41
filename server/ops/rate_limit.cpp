/*
 * Decides whether a write may go ahead by keeping a level per game and per client address,
 * refilled on demand from the time passed instead of by a timer. take() charges both buckets and
 * marks their keys in changed_; save() drains that set into limit states and load() puts such
 * states back. Once share() has set a store, take() and retry_after() return before they reach the
 * map or the mutex.
 */
#include "server/ops/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace tarvexd::ops {
namespace {

// Past this many buckets the full ones (idle clients) are dropped, so a spray
// from many addresses cannot grow memory for ever.
constexpr size_t kMaxBuckets = 200000;

std::string game_key(int64_t game) { return "game:" + std::to_string(game); }
std::string address_key(std::string_view address) { return "addr:" + std::string(address); }

}  // namespace

RateLimiter::RateLimiter(RateRule per_token, RateRule per_address) : token_(per_token), address_(per_address) {}

void RateLimiter::refill(Bucket& b, const RateRule& r, double now) {
  // With 0.5 a second and a burst of 10, a level of 4 at time 100 is 7 at time 106. A clock that
  // steps back adds nothing, and the later time is kept, so the same seconds are not credited
  // twice.
  if (now > b.at) b.level = std::min(r.burst, b.level + (now - b.at) * r.per_second);
  b.at = std::max(b.at, now);
}

RateLimiter::Bucket& RateLimiter::bucket(const std::string& key, const RateRule& r, double now) {
  auto [it, made] = buckets_.try_emplace(key, Bucket{r.burst, now});
  if (!made) refill(it->second, r, now);
  return it->second;
}

std::string_view RateLimiter::take(int64_t game, std::string_view address, double now) {
  const bool by_token = token_.per_second > 0, by_address = address_.per_second > 0 && !address.empty();
  if (!by_token && !by_address) return "";
  if (shared_) {
    // The address first: it is the limit that binds one client.
    std::vector<store::Store::Bucket> b;
    if (by_address) b.push_back({"rate:" + address_key(address), address_.per_second, address_.burst});
    if (by_token) b.push_back({"rate:" + game_key(game), token_.per_second, token_.burst});
    // The result is used as an index into b, negative when nothing refused. Without an address
    // rule the token's bucket sits at index 0, hence the by_address test.
    const int refused = shared_->take_buckets(b, now);
    if (refused < 0) return "";
    if (by_address && refused == 0) {
      ++by_address_;
      return "address";
    }
    ++by_token_;
    return "token";
  }
  std::lock_guard l(m_);
  // Trimming erases entries, so it comes before the pointers below are taken. Inserting the second
  // bucket leaves the first pointer valid: unordered_map does not move its elements.
  if (buckets_.size() >= kMaxBuckets) trim(now);
  Bucket* t = by_token ? &bucket(game_key(game), token_, now) : nullptr;
  Bucket* a = by_address ? &bucket(address_key(address), address_, now) : nullptr;
  if (a && a->level < 1) {
    ++by_address_;
    return "address";
  }
  if (t && t->level < 1) {
    ++by_token_;
    return "token";
  }
  if (t) {
    t->level -= 1;
    changed_.insert(game_key(game));
  }
  if (a) {
    a->level -= 1;
    changed_.insert(address_key(address));
  }
  return "";
}

double RateLimiter::retry_after(int64_t game, std::string_view address, double now) {
  if (shared_) {
    // A refused bucket has less than one write: one comes within 1/rate.
    double r = std::max(token_.per_second, address_.per_second);
    if (address_.per_second > 0) r = std::min(r, address_.per_second);
    return r > 0 ? 1 / r : 0;
  }
  std::lock_guard l(m_);
  double wait = 0;
  auto need = [&](const std::string& key, const RateRule& r) {
    auto it = buckets_.find(key);
    if (r.per_second <= 0 || it == buckets_.end()) return;
    refill(it->second, r, now);
    // At level 0.25 and 0.5 a second the wait is 0.75 / 0.5 = 1.5 seconds. With both buckets
    // short, the longer wait counts.
    if (it->second.level < 1) wait = std::max(wait, (1 - it->second.level) / r.per_second);
  };
  need(game_key(game), token_);
  need(address_key(address), address_);
  return wait;
}

void RateLimiter::trim(double now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const RateRule& r = it->first.rfind("game:", 0) == 0 ? token_ : address_;
    refill(it->second, r, now);
    it = it->second.level >= r.burst ? buckets_.erase(it) : std::next(it);
  }
}

std::vector<store::LimitState> RateLimiter::save(double now) {
  std::lock_guard l(m_);
  trim(now);
  std::vector<store::LimitState> out;
  out.reserve(changed_.size());
  for (const auto& key : changed_) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) continue;  // full again and dropped: the saved state refills to full too
    out.push_back({"rate:" + key, it->second.level, static_cast<int64_t>(std::floor(it->second.at))});
  }
  changed_.clear();
  return out;
}

void RateLimiter::load(const std::vector<store::LimitState>& states) {
  std::lock_guard l(m_);
  for (const auto& st : states) {
    if (st.key.rfind("rate:", 0) != 0 || buckets_.size() >= kMaxBuckets) continue;
    std::string key = st.key.substr(5);
    const RateRule& r = key.rfind("game:", 0) == 0 ? token_ : address_;
    if (r.per_second <= 0) continue;
    Bucket& b = buckets_[key];
    // The clamp fits a saved level to the present burst, which may be smaller now. The saved time
    // is kept, so the next refill() credits the time in between.
    b = {std::clamp(st.level, 0.0, r.burst), static_cast<double>(st.at)};
  }
}

}  // namespace tarvexd::ops
