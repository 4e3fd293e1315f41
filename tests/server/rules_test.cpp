// The store's keeping rules, above either backend: what a submission writes
// given what the table holds, and the presence throttle.
#include <gtest/gtest.h>

#include "server/store/rules.h"

namespace tarvexd::store::rules {
namespace {

// Feeds hand-built submissions and table views to the keeping rules and checks the answers, with
// no database behind them. sub() fixes the table and the user, so a case varies just the rule, the
// score and the guest flag. decide() gets the submission, what the table holds and whether a
// missing table may be made, and returns the write to do or nothing. The throttle is driven with
// made-up clock values, and its checks lean on the stamps left by the calls before them.
ScoreSubmission sub(KeepRule rule, double score, bool guest = false) {
  ScoreSubmission s;
  s.table = 1;
  s.user_key = "ann";
  s.user_name = "Ann";
  s.score = score;
  s.rule = rule;
  s.guest = guest;
  return s;
}

TEST(KeepRules, WhatASubmissionWrites) {
  using W = std::optional<int64_t>;
  struct Case {
    const char* what;
    KeepRule rule;
    double score;
    // The rank key is the score, negated for a descending table, so the smaller key wins in both
    // orders: 95 becomes -95 and beats the stored -90.
    std::optional<bool> descending;
    std::optional<StoredBest> best;
    // Unset drops nothing, 0 drops all the user's rows, and 7 spares row 7 and drops the rest.
    W drop;
    bool insert;
    double rank_key;
  };
  const Case cases[] = {
      {"every: always a new row", KeepRule::Every, 50, true, StoredBest{7, -90}, std::nullopt, true, -50},
      {"latest: the old rows go", KeepRule::Latest, 50, true, StoredBest{7, -90}, 0, true, -50},
      {"best: a better score replaces", KeepRule::Best, 95, true, StoredBest{7, -90}, 0, true, -95},
      {"best: a worse score keeps the row", KeepRule::Best, 50, true, StoredBest{7, -90}, 7, false, -50},
      {"best: a tie keeps the earlier row", KeepRule::Best, 90, true, StoredBest{7, -90}, 7, false, -90},
      {"best: the first row", KeepRule::Best, 10, true, std::nullopt, 0, true, -10},
      {"ascending: lower is better", KeepRule::Best, 30, false, StoredBest{7, 40}, 0, true, 30},
      {"ascending: higher keeps", KeepRule::Best, 50, false, StoredBest{7, 40}, 7, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubmissionView v;
    v.descending = c.descending;
    v.best = c.best;
    auto w = decide(sub(c.rule, c.score), v, false);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->create_table);
    EXPECT_EQ(w->drop_user_rows_except, c.drop);
    EXPECT_EQ(w->insert, c.insert);
    EXPECT_EQ(w->rank_key, c.rank_key);
  }
}

TEST(KeepRules, GuestsUnderRegisteredNamesAndMissingTables) {
  SubmissionView v;
  v.descending = true;
  v.name_registered = true;
  // Table making is allowed here, so the refusal can come from the guest flag alone.
  EXPECT_FALSE(decide(sub(KeepRule::Every, 1, true), v, true)) << "a guest under a registered name";
  EXPECT_TRUE(decide(sub(KeepRule::Every, 1, false), v, true)) << "the account itself";
  v.name_registered = false;
  EXPECT_TRUE(decide(sub(KeepRule::Every, 1, true), v, true));

  SubmissionView none;
  EXPECT_FALSE(decide(sub(KeepRule::Every, 1), none, false)) << "no table, none to be made";
  auto w = decide(sub(KeepRule::Every, 4), none, true);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->create_table);
  EXPECT_EQ(w->rank_key, -4) << "a table made here is descending";
}

TEST(KeepRules, ABestThatCannotChangeTheTableIsAnsweredByARead) {
  EXPECT_TRUE(keeps_stored_best(sub(KeepRule::Best, 50), true, 1, -90));
  EXPECT_TRUE(keeps_stored_best(sub(KeepRule::Best, 90), true, 1, -90));
  EXPECT_FALSE(keeps_stored_best(sub(KeepRule::Best, 91), true, 1, -90));
  EXPECT_FALSE(keeps_stored_best(sub(KeepRule::Best, 50), true, 2, -90)) << "two rows to collapse: a write";
  // No stored row means there is nothing to keep, and in the next check the table's order is
  // unknown, so both need a write.
  EXPECT_FALSE(keeps_stored_best(sub(KeepRule::Best, 50), true, 0, 0));
  EXPECT_FALSE(keeps_stored_best(sub(KeepRule::Best, 50), std::nullopt, 1, -90));
  EXPECT_FALSE(keeps_stored_best(sub(KeepRule::Latest, 50), true, 1, -90));
  EXPECT_TRUE(within_limit(10, 10));
  EXPECT_FALSE(within_limit(11, 10));
}

TEST(PresenceThrottleTest, OneStampPerHalfMinuteAndSurvivesItsOwnClearing) {
  PresenceThrottle t;
  EXPECT_TRUE(t.due(1, "ann", 1000));
  EXPECT_FALSE(t.due(1, "ann", 1029));
  EXPECT_TRUE(t.due(1, "ann", 1030));
  EXPECT_TRUE(t.due(2, "ann", 1030)) << "per game";
  EXPECT_TRUE(t.due(1, "ann", 900)) << "a clock that went back stamps again";
  t.forget(1, "ann");
  // Without the forget, 901 would be one second after the stamp at 900 and not due.
  EXPECT_TRUE(t.due(1, "ann", 901));
  // Past its size the throttle forgets everything; the stamp that finds it
  // full must not write through the entry it just cleared away.
  for (int i = 0; i <= 100001; ++i) t.due(3, std::string("u").append(std::to_string(i)), 5000);
  EXPECT_TRUE(t.due(3, "late", 5000));
  // The stamp taken just above must have been stored, or this second call would be due as well.
  EXPECT_FALSE(t.due(3, "late", 5001));
}

}  // namespace
}  // namespace tarvexd::store::rules
