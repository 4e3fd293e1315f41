// The verifier: an honest endless run played by the game proves its score;
// each way of forging one is refused with its reason, a run of other rules
// is unverifiable, and a hostile run stops at the budget.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "play/play_state.h"
#include "run_fixture.h"
#include "server/config.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/login_guard.h"
#include "server/security.h"
#include "server/store/open.h"
#include "server/verify/pool.h"
#include "server/verify/verifier.h"

namespace tarvexd::verify {
namespace {

using store::RunState;

const Verifier& verifier() {
  static Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"});
  return v;
}

const runfix::Run& honest() {
  static runfix::Run run = [] {
    auto r = runfix::play_endless(41, 0x1234567890abULL, "Alice");
    if (!r) throw std::runtime_error("the scripted run never ended");
    return *r;
  }();
  return run;
}

Claim honest_claim() { return {honest().replay, "alice", 41, 0x1234567890abULL, honest().coins}; }

// The replay with its first line starting `key` replaced by `line`.
std::string with_line(std::string text, const std::string& key, const std::string& line) {
  size_t at = text.find("\n" + key);
  if (at == std::string::npos) return text;
  size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, line);
}

TEST(Verifier, HonestRunIsVerified) {
  ASSERT_GT(honest().frames, 600);
  RecordProperty("frames", std::to_string(honest().frames));
  RecordProperty("coins", std::to_string(honest().coins));
  EXPECT_NE(honest().replay.find("ticket 41\n"), std::string::npos);
  EXPECT_NE(honest().replay.find("player Alice\n"), std::string::npos);
  Verdict v = verifier().verify(honest_claim());
  EXPECT_EQ(v.state, RunState::Verified) << v.reason;
  EXPECT_EQ(v.frames_played, honest().frames);
}

TEST(Verifier, ForgeriesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    Claim claim;
    RunState state;
    const char* reason;  // the reason's start
  };
  Claim base = honest_claim();
  auto changed = [&](auto edit) {
    Claim c = base;
    edit(c);
    return c;
  };
  // One input line changed: a walk to the left, after the countdown, made a
  // walk to the right.
  std::string moved = base.replay;
  {
    size_t at = 0;
    for (;;) {
      at = moved.find(" key-down 37\n", at + 1);
      ASSERT_NE(at, std::string::npos);
      size_t start = moved.rfind('\n', at) + 1;
      if (std::stol(moved.substr(start, at - start)) > 300) break;
    }
    moved.replace(at, 12, " key-down 39");
  }
  const Case cases[] = {
      {"one input line changed", changed([&](Claim& c) { c.replay = moved; }), RunState::Refused, "mismatch"},
      {"a score one coin higher", changed([](Claim& c) { c.score += 1; }), RunState::Refused, "mismatch"},
      {"the seed of another ticket", changed([](Claim& c) { c.seed ^= 1; }), RunState::Refused, "wrong seed"},
      {"another ticket's number", changed([](Claim& c) { c.ticket = 42; }), RunState::Refused, "mismatch"},
      {"another player", changed([](Claim& c) { c.user_key = "bob"; }), RunState::Refused, "mismatch"},
      {"coins carried in", changed([](Claim& c) { c.replay = with_line(c.replay, "coins ", "coins 500"); }),
       RunState::Refused, "mismatch"},
      {"garbage", changed([](Claim& c) { c.replay = "\x01\x02 not a replay"; }), RunState::Refused, "unreadable"},
      {"another rules version", changed([](Claim& c) {
         c.replay = with_line(c.replay, "rules ", "rules " + std::to_string(hp::rules_version + 1));
       }),
       RunState::Unverifiable, "rules"},
      // The reader itself refuses a header past ten hours of play.
      {"a billion frames", changed([](Claim& c) {
         c.replay = with_line(with_line(c.replay, "frames ", "frames 1000000000"), "gameover ", "gameover 1000000000");
       }),
       RunState::Refused, "unreadable"},
      {"past the budget's frames", changed([](Claim& c) {
         c.replay = with_line(with_line(c.replay, "frames ", "frames 2000000"), "gameover ", "gameover 2000000");
       }),
       RunState::Refused, "over budget"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Verdict v = verifier().verify(k.claim);
    EXPECT_EQ(v.state, k.state) << v.reason;
    EXPECT_EQ(v.reason.rfind(k.reason, 0), 0u) << v.reason;
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A ten-minute endless run played at a person's pace (the autoplay bot,
// surviving 36,000 frames, then letting the balls end it): the default
// limits of frames, entities and input take it whole. Its CPU time is the
// benchmark's to measure (a sanitizer build takes many times as long).
TEST(Verifier, TenMinuteRunIsVerifiedWithinTheDefaultLimits) {
  Budget limits;
  limits.max_cpu_seconds = 1e9;
  const Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"}, limits);
  const std::string dir = std::string(HOOKPOP_SOURCE_DIR) + "/tests/server/data/";
  const std::string replay = read_text(dir + "endless_ten_minutes.replay");
  const double coins = std::stod(read_text(dir + "endless_ten_minutes.coins"));
  long frames = 0;
  std::string err;
  ASSERT_TRUE(read_run(replay, frames, err)) << err;
  ASSERT_GE(frames, 36000);
  Verdict got = v.verify({replay, "bench", 7, 1007, coins});
  EXPECT_EQ(got.state, RunState::Verified) << got.reason;
  EXPECT_EQ(got.frames_played, frames);
  EXPECT_EQ(got.coins, coins);
}

TEST(Verifier, CpuBudgetStopsALongRun) {
  Budget tight;
  tight.max_cpu_seconds = 0;  // the first look at the clock is past it
  Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"}, tight);
  Verdict got = v.verify(honest_claim());
  EXPECT_EQ(got.state, RunState::Refused);
  EXPECT_EQ(got.reason.rfind("over budget: CPU", 0), 0u) << got.reason;
  EXPECT_LT(got.frames_played, honest().frames);
}

TEST(Verifier, ManyAtOnceAgreeWithOneAlone) {
  std::vector<Verdict> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      Claim c = honest_claim();
      if (i % 2) c.score += 1;
      got[i] = verifier().verify(c);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].state, i % 2 ? RunState::Refused : RunState::Verified) << i << ": " << got[i].reason;
}

TEST(Verifier, RunReaderGivesFramesOrAMessage) {
  long frames = 0;
  std::string err;
  EXPECT_TRUE(read_run(honest().replay, frames, err)) << err;
  EXPECT_EQ(frames, honest().frames);
  EXPECT_FALSE(read_run("hookpop-replay 1\nframes x\n", frames, err));
  EXPECT_FALSE(err.empty());
}

// The pool's verifying threads run below everything else, at idle priority
// by default or at nice 10 when asked; the thread that made the pool (a
// request thread, in the server) keeps its priority.
TEST(VerifyPool, VerifyingThreadsRunAtTheirPriorityAndNoOtherThreadDoes) {
  struct Case {
    const char* name;
    Priority priority;
    int nice;
    int policy;
  };
  const Case cases[] = {
#ifdef SCHED_IDLE
      {"idle", Priority::idle, 19, SCHED_IDLE},
#else
      {"idle", Priority::idle, 19, SCHED_OTHER},
#endif
      {"low", Priority::low, 10, SCHED_OTHER},
  };
  const int policy_before = sched_getscheduler(0);
  errno = 0;
  const int nice_before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    char tmpl[] = "/tmp/verify-pool-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
      auto st = store::open_store(dir + "/t.db", {false, 2});
      PoolOptions o;
      o.threads = 3;
      o.sweep_at_start = false;
      o.sweep_millis = 3600 * 1000;
      o.priority = k.priority;
      Pool pool(*st, verifier(), o, nullptr);
      const std::vector<long> tids = pool.thread_ids();
      ASSERT_EQ(tids.size(), 3u);
      for (long tid : tids) {
        SCOPED_TRACE(tid);
        EXPECT_NE(tid, static_cast<long>(gettid()));
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), k.nice);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(tid)), k.policy);
      }
      EXPECT_EQ(sched_getscheduler(0), policy_before);
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), nice_before);
    }
    std::filesystem::remove_all(dir);
  }
}

TEST(VerifyPool, DefaultSizeLeavesACoreFree) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cores = CPU_COUNT(&set);
  EXPECT_EQ(default_threads(), std::max(1, cores - 1));
  // Pinned to one core, it still verifies, on one thread.
  std::thread([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(default_threads(), 1);
  }).join();
}

// Runs queued into the pool are played on its threads and their outcomes
// stored (by the thread that stores them, not the players); each place in
// the queue is given back once its run is decided.
TEST(VerifyPool, QueuedRunsAreDecidedStoredAndTheirPlacesGivenBack) {
  char tmpl[] = "/tmp/verify-pool-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    auto st = store::open_store(dir + "/t.db", {false, 2});
    const int64_t game = st->create_game("g", Security::digest("t_0123456789abc"), 0)->id;
    st->create_table(game, 1, store::Order::Descending);
    std::mutex m;
    std::condition_variable cv;
    int decided = 0;
    PoolOptions o;
    o.threads = 2;
    o.queue = 3;
    o.sweep_at_start = false;
    o.sweep_millis = 3600 * 1000;
    Pool pool(*st, verifier(), o, [&](int64_t g, int table) {
      EXPECT_EQ(g, game);
      EXPECT_EQ(table, 1);
      std::lock_guard l(m);
      ++decided;
      cv.notify_all();
    });
    struct Sent {
      double score;
      uint64_t seed;
      store::RunState state;
    };
    const Sent sent[] = {{honest().coins, 0x1234567890abULL, store::RunState::Verified},
                         {honest().coins + 1, 0x1234567890abULL, store::RunState::Refused},
                         {honest().coins, 0x1234567890abULL ^ 1, store::RunState::Refused}};
    std::vector<int64_t> ids;
    for (const Sent& k : sent) {
      ASSERT_TRUE(pool.reserve());
      // Every run plays the honest replay; its ticket carries the seed.
      const int64_t t = st->issue_ticket(game, "alice", 1, k.seed, 0);
      store::RunSubmission sub;
      sub.table = 1;
      sub.user_key = "alice";
      sub.user_name = "Alice";
      sub.score = k.score;
      sub.ticket = t;
      sub.frames = honest().frames;
      sub.readable = true;
      sub.replay = with_line(honest().replay, "ticket ", "ticket " + std::to_string(t));
      sub.at = 100000;
      sub.owner = pool.owner();
      sub.lease_until = sub.at + 30;
      auto a = st->admit_run(game, sub, {1LL << 40, 0});
      ASSERT_GT(a.run, 0);
      ids.push_back(a.run);
      pool.queue({a.run, game, 1, "alice", "Alice", k.score, t, a.seed, sub.replay});
    }
    EXPECT_FALSE(pool.reserve());  // three places, all held
    {
      std::unique_lock l(m);
      ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(5), [&] { return decided == 3; }));
    }
    const PoolCounts c = pool.counts();
    EXPECT_EQ(c.verified, 1u);
    EXPECT_EQ(c.refused, 2u);
    EXPECT_EQ(c.busy, 1u);
    EXPECT_EQ(c.queued, 0u);
    const std::vector<store::RunRecord> stored = st->runs(game, 1, 10);
    ASSERT_EQ(stored.size(), ids.size());
    for (const store::RunRecord& r : stored)
      for (size_t i = 0; i < ids.size(); ++i) {
        if (r.id == ids[i]) {
          EXPECT_EQ(r.state, sent[i].state) << i << ": " << r.reason;
        }
      }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.reserve()) << i;
  }
  std::filesystem::remove_all(dir);
}

// A run sent to a service whose queue is full is answered busy and its ticket
// stays unspent: the same run sent again once a place is free is taken and
// verified, and only then is the ticket used up.
TEST(VerifyPool, ABusyAnswerLeavesTheTicketForTheRunSentAgain) {
  char tmpl[] = "/tmp/verify-pool-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    init_crypto();
    auto st = store::open_store(dir + "/t.db", {false, 2});
    const int64_t game = st->create_game("g", Security::digest("t_0123456789abc"), 0)->id;
    st->create_table(game, 1, store::Order::Descending);
    Config cfg;
    Security security(cfg);
    protocol::LoginGuard guard(cfg);
    std::mutex m;
    std::condition_variable cv;
    int decided = 0;
    PoolOptions o;
    o.threads = 1;
    o.queue = 1;
    o.sweep_at_start = false;
    o.sweep_millis = 3600 * 1000;
    Pool pool(*st, verifier(), o, [&](int64_t, int) {
      std::lock_guard l(m);
      ++decided;
      cv.notify_all();
    });
    protocol::Services s{*st, cfg, security, nullptr, &guard, nullptr, nullptr, nullptr, &pool};
    const int64_t t = st->issue_ticket(game, "alice", 1, 0x1234567890abULL, 99000);  // played an hour before
    auto encode = [](const std::string& v) {
      std::string out;
      char buf[4];
      for (unsigned char c : v) {
        if (std::isalnum(c)) {
          out.push_back(static_cast<char>(c));
        } else {
          std::snprintf(buf, sizeof buf, "%%%02X", c);
          out += buf;
        }
      }
      return out;
    };
    char score[32];
    std::snprintf(score, sizeof score, "%.17g", honest().coins);
    const std::string body = "token=t_0123456789abc&table=1&user=Alice&checksum=guest&score=" + std::string(score) +
                             "&ticket=" + std::to_string(t) +
                             "&replay=" + encode(with_line(honest().replay, "ticket ", "ticket " + std::to_string(t)));
    const auto* submit = protocol::find_endpoint("api_submit_run.php");
    ASSERT_NE(submit, nullptr);

    ASSERT_TRUE(pool.reserve());  // the one place, held by another run
    const protocol::Reply busy = protocol::handle(s, *submit, body, "127.0.0.1", 100000);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.text, "busy");
    EXPECT_TRUE(st->runs(game, 1, 10).empty());
    pool.release();

    const protocol::Reply taken = protocol::handle(s, *submit, body, "127.0.0.1", 100001);
    ASSERT_EQ(taken.text, "1") << (st->runs(game, 1, 10).empty() ? "" : st->runs(game, 1, 10)[0].reason);
    {
      std::unique_lock l(m);
      ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(5), [&] { return decided == 1; }));
    }
    const std::vector<store::RunRecord> stored = st->runs(game, 1, 10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, RunState::Verified) << stored[0].reason;
    // Now spent: the same run once more is refused at the door.
    EXPECT_EQ(protocol::handle(s, *submit, body, "127.0.0.1", 100002).text, "0");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvexd::verify
