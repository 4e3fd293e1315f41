#include "server/protocol/login_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "server/config.h"

namespace tarvexd::protocol {
namespace {

// Entries past this many are trimmed of the ones that no longer slow anyone,
// so a spray of made-up names from many addresses cannot grow memory for ever.
constexpr size_t kMaxEntries = 100000;

std::string pair_key(std::string_view account, std::string_view address) {
  std::string k(account);
  k += '\n';
  k += address;
  return k;
}

}  // namespace

LoginGuard::LoginGuard(const Config& cfg)
    : free_failures_(std::max(0, cfg.login_free_failures)),
      max_delay_s_(std::max(1, cfg.login_max_delay_s)),
      hashes_per_address_(cfg.hashes_per_address),
      signups_per_hour_(cfg.signups_per_address_hour) {}

// Past the free failures each further attempt waits twice as long as the one
// before: 1, 2, 4, ... seconds, up to the longest delay.
int64_t LoginGuard::wait_after(int failures) const {
  int over = failures - free_failures_;
  if (over < 0) return 0;
  return over >= 30 ? max_delay_s_ : std::min<int64_t>(int64_t{1} << over, max_delay_s_);
}

LoginGuard::Attempt LoginGuard::claim_attempt(std::string_view account, std::string_view address, int64_t now) {
  if (shared_) {
    std::string key = pair_key(account, address);
    // Checks in flight on any server decide first; they are running, so the
    // wait is brief. Past a few seconds of it the attempt is refused.
    for (int tries = 0;; ++tries) {
      auto c = shared_->claim_login("login:" + key, free_failures_, max_delay_s_, now);
      if (c == store::Store::LoginClaim::Claimed) return Attempt(this, std::move(key), now);
      if (c == store::Store::LoginClaim::Wait || tries >= 200) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::unique_lock lock(m_);
  if (failures_.size() >= kMaxEntries) trim(now);
  std::string key = pair_key(account, address);
  for (;;) {
    // Looked up again after each wait: a trim may have dropped an idle entry.
    Failures& f = failures_[key];
    if (f.count + f.pending < free_failures_) break;
    if (f.pending == 0) {
      int64_t wait = wait_after(f.count);
      if (wait > 0 && now < f.last + wait) return {};
      break;
    }
    // Were a check in flight to fail, this one would be inside its wait; were
    // they all right, it would be free. Their outcome decides.
    ended_.wait(lock);
  }
  ++failures_[key].pending;
  changed_.insert(key);
  return Attempt(this, std::move(key), now);
}

void LoginGuard::Attempt::end(bool right) {
  if (!guard_) return;
  if (guard_->shared_) {
    LoginGuard* g = guard_;
    guard_ = nullptr;
    try {
      g->shared_->end_login("login:" + key_, right, at_);
    } catch (const std::exception& e) {
      // A check the store did not hear end counts as failed after a minute.
      std::fprintf(stderr, "tarvexd: ending a login check in the store failed: %s\n", e.what());
    }
    return;
  }
  {
    std::lock_guard lock(guard_->m_);
    guard_->changed_.insert(key_);
    auto it = guard_->failures_.find(key_);
    if (it != guard_->failures_.end()) {
      Failures& f = it->second;
      --f.pending;
      if (right) {
        f.count = 0;
        f.last = 0;
        if (f.pending == 0) guard_->failures_.erase(it);
      } else {
        ++f.count;
        f.last = std::max(f.last, at_);
      }
    }
  }
  guard_->ended_.notify_all();
  guard_ = nullptr;
}

int LoginGuard::failures(std::string_view account, std::string_view address) {
  if (shared_) return shared_->login_failures("login:" + pair_key(account, address));
  std::lock_guard lock(m_);
  auto it = failures_.find(pair_key(account, address));
  return it == failures_.end() ? 0 : it->second.count;
}

std::vector<store::LimitState> LoginGuard::save() {
  std::lock_guard lock(m_);
  std::vector<store::LimitState> out;
  out.reserve(changed_.size());
  // A check in flight when the service stops never ended: it counts.
  for (const auto& key : changed_) {
    auto it = failures_.find(key);
    if (it == failures_.end())
      out.push_back({"login:" + key, 0, 0});
    else
      out.push_back({"login:" + key, static_cast<double>(it->second.count + it->second.pending), it->second.last});
  }
  changed_.clear();
  return out;
}

void LoginGuard::load(const std::vector<store::LimitState>& states) {
  std::lock_guard lock(m_);
  for (const auto& st : states) {
    if (st.key.rfind("login:", 0) != 0 || st.level <= 0 || failures_.size() >= kMaxEntries) continue;
    Failures& f = failures_[st.key.substr(6)];
    f.count = std::max(f.count, static_cast<int>(st.level));
    f.last = std::max(f.last, st.at);
  }
}

void LoginGuard::trim(int64_t now) {
  // An entry with checks in flight stays: they hold places in its count.
  for (auto it = failures_.begin(); it != failures_.end();)
    it = it->second.pending == 0 && now >= it->second.last + max_delay_s_ ? failures_.erase(it) : std::next(it);
  // Still full: the oldest half goes. Forgetting a count can only let a
  // guesser try sooner, never lock anyone out.
  if (failures_.size() >= kMaxEntries) {
    std::vector<int64_t> times;
    times.reserve(failures_.size());
    for (const auto& [k, f] : failures_) times.push_back(f.last);
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    int64_t median = times[times.size() / 2];
    for (auto it = failures_.begin(); it != failures_.end();)
      it = it->second.pending == 0 && it->second.last <= median ? failures_.erase(it) : std::next(it);
  }
}

LoginGuard::Hashing LoginGuard::start_hashing(std::string_view address) {
  std::lock_guard lock(m_);
  int& n = hashing_[std::string(address)];
  if (hashes_per_address_ > 0 && n >= hashes_per_address_) return {};
  ++n;
  return Hashing(this, std::string(address));
}

bool LoginGuard::hashing_full(std::string_view address) {
  if (hashes_per_address_ <= 0) return false;
  std::lock_guard lock(m_);
  auto it = hashing_.find(std::string(address));
  return it != hashing_.end() && it->second >= hashes_per_address_;
}

LoginGuard::Hashing::~Hashing() {
  if (!guard_) return;
  std::lock_guard lock(guard_->m_);
  auto it = guard_->hashing_.find(address_);
  if (it != guard_->hashing_.end() && --it->second <= 0) guard_->hashing_.erase(it);
}

bool LoginGuard::claim_signup(std::string_view address, int64_t now) {
  if (signups_per_hour_ <= 0) return true;
  if (shared_) return shared_->claim_signup("signup:" + std::string(address), signups_per_hour_, now);
  std::lock_guard lock(m_);
  const int64_t hour = now / 3600;
  if (signups_.size() >= kMaxEntries)
    for (auto it = signups_.begin(); it != signups_.end();)
      it = it->second.hour != hour ? signups_.erase(it) : std::next(it);
  Window& w = signups_[std::string(address)];
  if (w.hour != hour) w = {hour, 0};
  if (w.count >= signups_per_hour_) return false;
  ++w.count;
  return true;
}

}  // namespace tarvexd::protocol
