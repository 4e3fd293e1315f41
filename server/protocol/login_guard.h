#pragma once
// What keeps password guessing slow without locking the owner out, and keeps
// one client address from spending everyone's hashing time:
//  - failed logins counted per account and client address together, claimed
//    before the password is checked, so parallel guesses cannot all slip in
//    under the count, and the owner logging in from elsewhere is not slowed;
//  - a cap on password checks in flight per address;
//  - a cap on sign-ups per address an hour.
// Kept in memory, and saved to the store with the write rate limits (save()
// and load()), so a restart does not hand a guesser a fresh set of tries.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/store/store.h"

namespace tarvexd {
struct Config;
}

namespace tarvexd::protocol {

class LoginGuard {
 public:
  explicit LoginGuard(const Config& cfg);

  // Counts this attempt as a failure of (account, address) before its
  // password is checked; false, counting nothing, while the pair must wait.
  bool claim_attempt(std::string_view account, std::string_view address, int64_t now);
  // The password was right: the pair's count goes.
  void succeeded(std::string_view account, std::string_view address);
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

  // The failure counts as limit states ("login:" keys), and back.
  std::vector<store::LimitState> save();
  void load(const std::vector<store::LimitState>& states);

 private:
  struct Failures {
    int count = 0;
    int64_t last = 0;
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
  std::unordered_map<std::string, Failures> failures_;  // "account\naddress"
  std::unordered_map<std::string, int> hashing_;
  std::unordered_map<std::string, Window> signups_;
};

}  // namespace tarvexd::protocol
