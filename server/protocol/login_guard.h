#pragma once
// What keeps password guessing slow without locking the owner out, and keeps
// one client address from spending everyone's hashing time:
//  - failed logins counted per account and client address together, so the
//    owner logging in from elsewhere is not slowed. A check in flight holds a
//    place in the count until it ends: parallel guesses cannot all slip in
//    under it, and a failure is counted only once its check has failed, so
//    parallel right passwords are not refused;
//  - a cap on password checks in flight per address;
//  - a cap on sign-ups per address an hour.
// Kept in memory, and saved to the store with the write rate limits (save()
// and load()), so a restart does not hand a guesser a fresh set of tries.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/store/store.h"

namespace tarvexd {
struct Config;
}

namespace tarvexd::protocol {

class LoginGuard {
 public:
  explicit LoginGuard(const Config& cfg);

  // One password check of (account, address) in flight. It ends as failed()
  // (counted, with the time it was claimed at) or succeeded() (the pair's
  // count goes); one left unresolved counts as failed.
  class Attempt {
   public:
    Attempt() = default;
    Attempt(Attempt&& o) noexcept : guard_(o.guard_), key_(std::move(o.key_)), at_(o.at_) { o.guard_ = nullptr; }
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { failed(); }
    explicit operator bool() const { return guard_ != nullptr; }
    void failed() { end(false); }
    void succeeded() { end(true); }

   private:
    friend class LoginGuard;
    Attempt(LoginGuard* g, std::string k, int64_t at) : guard_(g), key_(std::move(k)), at_(at) {}
    void end(bool right);
    LoginGuard* guard_ = nullptr;
    std::string key_;
    int64_t at_ = 0;
  };
  // A check may start when, were every check in flight to fail, the pair
  // would still not be inside a wait. While that depends on checks in flight
  // this waits for them (they are running, so it is brief); an empty Attempt,
  // counting nothing, while the pair must wait.
  Attempt claim_attempt(std::string_view account, std::string_view address, int64_t now);
  int failures(std::string_view account, std::string_view address);

  // A password check in flight for an address; empty when the address has its share.
  class Hashing {
   public:
    Hashing() = default;
    Hashing(Hashing&& o) noexcept : guard_(o.guard_), address_(std::move(o.address_)) { o.guard_ = nullptr; }
    Hashing& operator=(Hashing&&) = delete;
    ~Hashing();
    explicit operator bool() const { return guard_ != nullptr; }

   private:
    friend class LoginGuard;
    Hashing(LoginGuard* g, std::string a) : guard_(g), address_(std::move(a)) {}
    LoginGuard* guard_ = nullptr;
    std::string address_;
  };
  Hashing start_hashing(std::string_view address);
  // True when the address has its share of checks in flight right now: a
  // cheap look before a request is queued for a check it would not get.
  bool hashing_full(std::string_view address);

  // Counts a sign-up for the address; false when its hour's share is used.
  bool claim_signup(std::string_view address, int64_t now);

  // The failure counts as limit states ("login:" keys), and back. save()
  // answers only the pairs changed since the last save (a pair whose count
  // went comes as level 0), so a saved state is written where it changed.
  std::vector<store::LimitState> save();
  void load(const std::vector<store::LimitState>& states);

  // Keeps the failure and sign-up counts in a store that every server
  // shares (store.holds_limits()) instead of in memory, so that the budget is
  // the fleet's. Checks in flight per address stay per server: they bound
  // this server's hashing time.
  void share(store::Store* st) { shared_ = st; }

 private:
  struct Failures {
    int count = 0;
    int64_t last = 0;
    int pending = 0;  // checks in flight
  };
  struct Window {
    int64_t hour = 0;
    int count = 0;
  };
  int64_t wait_after(int failures) const;
  void trim(int64_t now);

  const int free_failures_;
  const int64_t max_delay_s_;
  const int hashes_per_address_;
  const int signups_per_hour_;
  std::mutex m_;
  std::condition_variable ended_;                       // a check in flight ended
  std::unordered_map<std::string, Failures> failures_;  // "account\naddress"
  std::unordered_map<std::string, int> hashing_;
  std::unordered_map<std::string, Window> signups_;
  std::unordered_set<std::string> changed_;  // pairs to save
  store::Store* shared_ = nullptr;
};

}  // namespace tarvexd::protocol
