// The login guard alone: counts that parallel guesses cannot outrun, waits
// kept per account and address, and the per-address caps.
#include "server/protocol/login_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "server/config.h"

using tarvexd::protocol::LoginGuard;

namespace {

tarvexd::Config config() {
  tarvexd::Config c;
  c.login_free_failures = 5;
  c.login_max_delay_s = 900;
  c.hashes_per_address = 2;
  c.signups_per_address_hour = 3;
  return c;
}

TEST(LoginGuard, ParallelAttemptsAreCountedBeforeAnyCheck) {
  // K guesses at once from one address: only the free ones get to a password
  // check, and each of those is counted, none lost.
  for (int k : {3, 5, 64}) {
    tarvexd::Config cfg = config();
    LoginGuard g(cfg);
    std::atomic<int> let_through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < k; ++i)
      threads.emplace_back([&] {
        if (g.claim_attempt("vic", "10.0.0.1", 1000)) ++let_through;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(let_through, std::min(k, 5)) << k;
    EXPECT_EQ(g.failures("vic", "10.0.0.1"), std::min(k, 5)) << k;
  }
}

TEST(LoginGuard, WaitsDoubleForThatAccountAndAddressOnly) {
  tarvexd::Config cfg = config();
  LoginGuard g(cfg);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.claim_attempt("vic", "10.0.0.1", 100));
  struct Step {
    const char* account;
    const char* address;
    int64_t at;
    bool allowed;
  } steps[] = {
      {"vic", "10.0.0.1", 100, false},                                  // the sixth waits 1 s
      {"vic", "10.0.0.2", 100, true},                                   // the owner elsewhere is not slowed
      {"wes", "10.0.0.1", 100, true},                                   // nor another account from the same address
      {"vic", "10.0.0.1", 101, true},                                   // after the wait: counted, the next waits 2 s
      {"vic", "10.0.0.1", 102, false}, {"vic", "10.0.0.1", 103, true},  // then 4 s
      {"vic", "10.0.0.1", 106, false}, {"vic", "10.0.0.1", 107, true},
  };
  for (const auto& s : steps)
    EXPECT_EQ(static_cast<bool>(g.claim_attempt(s.account, s.address, s.at)), s.allowed)
        << s.account << " " << s.address << " " << s.at;
  EXPECT_EQ(g.failures("vic", "10.0.0.1"), 8);
  auto right = g.claim_attempt("vic", "10.0.0.1", 115);  // 8 s after the last
  ASSERT_TRUE(right);
  right.succeeded();
  EXPECT_EQ(g.failures("vic", "10.0.0.1"), 0);
  EXPECT_TRUE(g.claim_attempt("vic", "10.0.0.1", 115));
}

// A check holds a place in the count while it runs, and a failure is counted
// only once its check has failed: a sixth attempt while five checks run waits
// for their outcome. Right passwords let it in; wrong ones put it in the wait.
// Either way it is decided the same whichever thread gets there first.
TEST(LoginGuard, AnAttemptBeyondTheFreeOnesWaitsForTheChecksInFlight) {
  for (bool right : {true, false}) {
    tarvexd::Config cfg = config();
    cfg.hashes_per_address = 8;
    LoginGuard g(cfg);
    std::vector<LoginGuard::Attempt> running;
    for (int i = 0; i < 5; ++i) {
      running.push_back(g.claim_attempt("vic", "10.0.0.1", 100));
      ASSERT_TRUE(running.back());
    }
    EXPECT_EQ(g.failures("vic", "10.0.0.1"), 0);  // nothing has failed yet
    bool sixth = false;
    std::thread t([&] {
      auto a = g.claim_attempt("vic", "10.0.0.1", 100);
      sixth = static_cast<bool>(a);
      if (a) a.succeeded();
    });
    for (auto& a : running) right ? a.succeeded() : a.failed();
    t.join();
    EXPECT_EQ(sixth, right) << right;
    EXPECT_EQ(g.failures("vic", "10.0.0.1"), right ? 0 : 5) << right;
  }
}

TEST(LoginGuard, ParallelRightAndWrongPasswordsKeepTheGuessLimitExact) {
  // 24 attempts at once, every third with the right password: a right one
  // clears the count, so the free wrong ones start again after it, but never
  // more than the free ones fail in a row.
  tarvexd::Config cfg = config();
  cfg.hashes_per_address = 24;
  LoginGuard g(cfg);
  std::mutex m;
  int in_a_row = 0, worst = 0, checked = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i)
    threads.emplace_back([&, i] {
      auto a = g.claim_attempt("vic", "10.0.0.1", 100);
      if (!a) return;
      std::lock_guard lock(m);
      ++checked;
      if (i % 3 == 0) {
        in_a_row = 0;
        a.succeeded();
      } else {
        worst = std::max(worst, ++in_a_row);
        a.failed();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(worst, 5);
  EXPECT_GE(checked, 5);
  EXPECT_EQ(g.failures("vic", "10.0.0.1"), in_a_row);
}

TEST(LoginGuard, HashingInFlightIsCappedPerAddress) {
  tarvexd::Config cfg = config();
  LoginGuard g(cfg);
  auto a = g.start_hashing("10.0.0.1");
  auto b = g.start_hashing("10.0.0.1");
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(g.start_hashing("10.0.0.1"));
  EXPECT_TRUE(g.start_hashing("10.0.0.2"));
  {
    auto moved = std::move(a);  // the hold moves with its owner and ends once
  }
  EXPECT_TRUE(g.start_hashing("10.0.0.1"));
}

TEST(LoginGuard, SignUpsAreCountedPerAddressPerHour) {
  tarvexd::Config cfg = config();
  LoginGuard g(cfg);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(g.claim_signup("10.0.0.1", 7200 + i));
  EXPECT_FALSE(g.claim_signup("10.0.0.1", 7200 + 3599));
  EXPECT_TRUE(g.claim_signup("10.0.0.2", 7300));
  EXPECT_TRUE(g.claim_signup("10.0.0.1", 7200 + 3600));  // the next hour

  cfg.signups_per_address_hour = 0;
  LoginGuard unlimited(cfg);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(unlimited.claim_signup("10.0.0.1", 7200));
}

}  // namespace

TEST(LoginGuard, FailuresSavedAndLoadedKeepTheirWait) {
  tarvexd::Config cfg = config();
  LoginGuard before(cfg);
  for (int i = 0; i < 6; ++i) before.claim_attempt("vic", "10.0.0.1", 100 + i);  // the sixth waits 1 s
  auto saved = before.save();
  ASSERT_EQ(saved.size(), 1u);
  saved.push_back({"rate:addr:10.0.0.9", 3, 100});  // another limit's state is not the guard's
  LoginGuard after(cfg);
  after.load(saved);
  EXPECT_EQ(after.failures("vic", "10.0.0.1"), 6);
  EXPECT_FALSE(after.claim_attempt("vic", "10.0.0.1", 106));  // 2 s after the last failure at 105
  {
    auto a = after.claim_attempt("vic", "10.0.0.2", 106);
    EXPECT_TRUE(a);
  }
  // Only what changed since the last save is written again.
  auto changed = after.save();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].key, "login:vic\n10.0.0.2");
  EXPECT_TRUE(after.save().empty());
  // A pair whose count went is saved as none, so a restart does not bring it back.
  {
    auto a = after.claim_attempt("vic", "10.0.0.2", 107);
    a.succeeded();
  }
  changed = after.save();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].level, 0);
  LoginGuard again(cfg);
  again.load(changed);
  EXPECT_EQ(again.failures("vic", "10.0.0.2"), 0);
}
