// Token buckets alone: budgets per token and per address, refill, and the
// levels carried over a restart.
#include "server/ops/rate_limit.h"

#include <gtest/gtest.h>

using tarvexd::ops::RateLimiter;

namespace {

TEST(RateLimiter, EachBucketHasItsBurstAndRefillsAtItsRate) {
  RateLimiter r({10, 4}, {1, 2});  // token: 10/s, 4 at once; address: 1/s, 2 at once
  EXPECT_EQ(r.take(1, "a", 100), "");
  EXPECT_EQ(r.take(1, "a", 100), "");
  EXPECT_EQ(r.take(1, "a", 100), "address");  // a's two are gone...
  EXPECT_EQ(r.take(1, "b", 100), "");         // ...b has its own
  EXPECT_EQ(r.take(1, "c", 100), "");
  EXPECT_EQ(r.take(1, "d", 100), "token");  // four from the game's token in all
  EXPECT_EQ(r.take(2, "d", 100), "");       // another game's token is apart
  EXPECT_NEAR(r.retry_after(1, "d", 100), 0.1, 1e-9);
  EXPECT_EQ(r.take(1, "a", 100.5), "address");  // half a write back for a, 5 for the token
  EXPECT_EQ(r.take(1, "a", 101), "");
  EXPECT_EQ(r.refused(), std::make_pair(uint64_t{1}, uint64_t{2}));
}

TEST(RateLimiter, ARefusedWriteTakesFromNeitherBucket) {
  RateLimiter r({1, 1}, {1, 5});
  EXPECT_EQ(r.take(1, "a", 100), "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.take(1, "a", 100), "token");
  EXPECT_EQ(r.take(1, "a", 101), "");  // the address still had four: nothing was taken by the refusals
}

TEST(RateLimiter, OffWhenTheRateIsZero) {
  RateLimiter r({0, 0}, {0, 0});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.take(1, "a", 100), "");
  EXPECT_TRUE(r.save(100).empty());
}

TEST(RateLimiter, LevelsSurviveASaveAndLoad) {
  RateLimiter before({0, 0}, {0.01, 3});
  for (int i = 0; i < 3; ++i) before.take(1, "a", 1000);
  before.take(1, "b", 1000);
  auto saved = before.save(1000);
  EXPECT_EQ(saved.size(), 2u);
  saved.push_back({"login:x\na", 4, 1000});  // the login guard's state is not the limiter's
  RateLimiter after({0, 0}, {0.01, 3});
  after.load(saved);
  EXPECT_EQ(after.take(1, "a", 1001), "address");  // still empty after the restart
  EXPECT_EQ(after.take(1, "b", 1001), "");
  EXPECT_EQ(after.take(1, "z", 1001), "");  // a new address starts full
}

TEST(RateLimiter, ASaveWritesOnlyTheBucketsTakenFromSinceTheLast) {
  RateLimiter r({0, 0}, {1, 100});
  for (int i = 0; i < 1000; ++i) r.take(1, std::string("a").append(std::to_string(i)), 1000);
  EXPECT_EQ(r.save(1000).size(), 1000u);
  EXPECT_TRUE(r.save(1001).empty());  // nothing taken since: nothing to write
  r.take(1, "a7", 1002);
  auto changed = r.save(1002);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].key, "rate:addr:a7");
}

}  // namespace
