// The request counters and the kept table replies, which each thread reads
// or counts through a copy of its own: what one thread does must show in
// what another reads next.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/ops/metrics.h"
#include "server/protocol/reply_cache.h"

namespace {

using tarvexd::ops::Metrics;
using tarvexd::protocol::ReplyCache;
using tarvexd::protocol::TableVersions;

double series(const std::string& text, const std::string& name) {
  size_t at = text.find(name + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 1));
}

std::string render(const Metrics& m) { return m.render({}, {}, {0, 0}); }

TEST(Counters, EveryThreadsRequestsAreSummedBySeries) {
  Metrics m;
  constexpr int kThreads = 4, kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) {
        // Alternating series on one thread: the remembered one must not
        // take another's counts.
        m.observe("read", i % 2 ? 200 : 404, 0.0001);
        if (t == 0) m.observe("write", 200, 3.0);
      }
    });
  for (auto& t : threads) t.join();
  m.observe("read", 200, 0.0001);  // this thread too
  const std::string text = render(m);
  EXPECT_EQ(series(text, R"(tarvexd_requests_total{endpoint="read",status="200"})"), kThreads * kEach / 2 + 1);
  EXPECT_EQ(series(text, R"(tarvexd_requests_total{endpoint="read",status="404"})"), kThreads * kEach / 2);
  EXPECT_EQ(series(text, R"(tarvexd_requests_total{endpoint="write",status="200"})"), kEach);
  EXPECT_EQ(series(text, R"(tarvexd_request_duration_seconds_count{endpoint="read"})"), kThreads * kEach + 1);
  EXPECT_EQ(series(text, R"(tarvexd_request_duration_seconds_bucket{endpoint="read",le="0.0005"})"),
            kThreads * kEach + 1);
  EXPECT_EQ(series(text, R"(tarvexd_request_duration_seconds_bucket{endpoint="write",le="2.5"})"), 0);
  EXPECT_EQ(series(text, R"(tarvexd_request_duration_seconds_bucket{endpoint="write",le="+Inf"})"), kEach);
  EXPECT_DOUBLE_EQ(series(text, R"(tarvexd_request_duration_seconds_sum{endpoint="write"})"), 3.0 * kEach);
}

TEST(Counters, TwoMetricsOnOneThreadKeepTheirOwnCounts) {
  auto a = std::make_unique<Metrics>();
  {
    Metrics b;
    a->observe("read", 200, 0.001);
    b.observe("read", 200, 0.001);
    b.observe("read", 200, 0.001);
    EXPECT_EQ(series(render(*a), R"(tarvexd_requests_total{endpoint="read",status="200"})"), 1);
    EXPECT_EQ(series(render(b), R"(tarvexd_requests_total{endpoint="read",status="200"})"), 2);
  }
  // One made where another lived starts from nothing.
  a = std::make_unique<Metrics>();
  a->observe("read", 200, 0.001);
  EXPECT_EQ(series(render(*a), R"(tarvexd_requests_total{endpoint="read",status="200"})"), 1);
}

// Runs f on a thread of its own and waits for it.
template <class F>
void elsewhere(F f) {
  std::thread(f).join();
}

TEST(KeptReplies, AChangeOnOneThreadShowsInTheNextFindOfAnother) {
  TableVersions versions;
  ReplyCache cache(versions);
  auto keep = [&](int table, const std::string& text) { cache.keep(1, table, versions.of(1, table), text); };
  auto text = [&](int table) {
    auto found = cache.find(1, table);
    return found ? *found : std::string("(none)");
  };
  keep(1, "a");
  keep(2, "b");
  // This thread now remembers table 1's reply.
  EXPECT_EQ(text(1), "a");
  EXPECT_EQ(text(1), "a");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string table1;  // this thread's next read of table 1
  };
  const Step steps[] = {
      {"a write to table 1", [&] { versions.bump(1, 1); }, "(none)"},
      {"a reply kept anew", [&] { keep(1, "a2"); }, "a2"},
      {"a write to another table", [&] { versions.bump(1, 2); }, "a2"},
      {"a write that may touch every table", [&] { versions.bump_all(); }, "(none)"},
      {"a reply kept after it", [&] { keep(1, "a3"); }, "a3"},
      {"the cache turned off", [&] { cache.set_live(false); }, "(none)"},
      {"a reply offered while off", [&] { keep(1, "off"); }, "(none)"},
      {"the cache turned on", [&] { cache.set_live(true); }, "(none)"},
      {"a reply kept once on", [&] { keep(1, "a4"); }, "a4"},
  };
  for (const Step& s : steps) {
    elsewhere(s.change);
    EXPECT_EQ(text(1), s.table1) << "after " << s.what;
    EXPECT_EQ(text(1), s.table1) << "again, after " << s.what;
  }
  EXPECT_EQ(text(2), "(none)");  // bumped along the way
  // A reply is a copy of its own per thread, with the same text.
  auto here = cache.find(1, 1);
  std::shared_ptr<const std::string> there;
  elsewhere([&] { there = cache.find(1, 1); });
  ASSERT_TRUE(here && there);
  EXPECT_EQ(*here, *there);
}

TEST(KeptReplies, TwoCachesOnOneThreadAnswerTheirOwn) {
  TableVersions v1, v2;
  ReplyCache c1(v1), c2(v2);
  c1.keep(1, 1, v1.of(1, 1), "one");
  c2.keep(1, 1, v2.of(1, 1), "two");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c1.find(1, 1));
    ASSERT_TRUE(c2.find(1, 1));
    EXPECT_EQ(*c1.find(1, 1), "one");
    EXPECT_EQ(*c2.find(1, 1), "two");
  }
  EXPECT_FALSE(c1.find(1, 2));
}

}  // namespace
