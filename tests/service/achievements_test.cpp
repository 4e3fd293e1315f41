// Achievements: the two lists of the reply, the readers and their texts for
// a client not ready and a bad id, and the submission.
#include "service/achievements.h"
#include "service/fixture.h"

namespace tarvex::test {
namespace {

const std::string ach_url = base + "api_get_achievements.php";
const std::string profile_url = base + "api_get_profile.php";
const std::string submit_url = base + "api_submit_ach.php";

using Achievements = ServiceTest;

TEST_F(Achievements, ReplyFillsTheGamesAndTheUsersMaps) {
  struct Case {
    const char* reply;
    std::vector<std::pair<int, std::string>> titles;
    std::vector<int> earned;
    const char* user_message;
  };
  const Case cases[] = {
      {"1_First|2_Second|$", {{1, "First"}, {2, "Second"}}, {}, "TarvexAPI: This user has no achievements defined."},
      // Only the first "_" parts id and title; a title keeps the rest.
      {"2_Top_Gun|$2|", {{2, "Top_Gun"}}, {2}, "TarvexAPI: Parsing achievements for User"},
      // Empty user elements are skipped; further "$" are dropped.
      {"1_A|3_C|$1||3|$", {{1, "A"}, {3, "C"}}, {1, 3}, "TarvexAPI: Parsing achievements for User"},
      // Text after the last "|" of a list is ignored.
      {"1_A|2_B$4|5", {{1, "A"}}, {4}, "TarvexAPI: Parsing achievements for User"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    make_ready();
    Tarvex_INI_Update();  // any open request: the reply is delivered as the agent gets it
    posts();
    hp::HttpReply r{ach_url, c.reply, 200, true};
    agent()->on_http(r);
    EXPECT_EQ(Tarvex_Ach_Count(), Value(static_cast<double>(c.titles.size())));
    for (auto& [id, title] : c.titles) EXPECT_EQ(Tarvex_Ach_Title(id), Value(title));
    for (int id : c.earned) EXPECT_EQ(Tarvex_Ach_Has(id), Value(1));
    EXPECT_EQ(Tarvex_Ach_Has(99), Value(0));
    EXPECT_EQ(Tarvex_Ach_Title(99), Value("N/A"));
    EXPECT_EQ(count_message(c.user_message), 1);
    EXPECT_EQ(count_message("TarvexAPI: Parsing achievements for Game."), 1);
    // Nobody is logged in: no profile request, and the client is ready: no chain link.
    expect_no_posts();
  }
}

TEST_F(Achievements, DebugLinesNameEveryElement) {
  make_ready();
  hp::HttpReply r{ach_url, "1_One|$1|", 200, true};
  agent()->on_http(r);
  EXPECT_EQ(count_message("TarvexAPI: GameAchID 1 - One"), 1);
  EXPECT_EQ(count_message("TarvexAPI: UserAchID 1"), 1);
}

TEST_F(Achievements, LaterRepliesOnlyAdd) {
  make_ready();
  hp::HttpReply first{ach_url, "1_Old|$", 200, true};
  hp::HttpReply second{ach_url, "1_New|2_Two|$", 200, true};
  agent()->on_http(first);
  agent()->on_http(second);
  EXPECT_EQ(Tarvex_Ach_Title(1), Value("Old"));
  EXPECT_EQ(Tarvex_Ach_Count(), Value(2));
}

TEST_F(Achievements, ZeroAndServerErrorStoreNothingAndTheChainGoesOn) {
  const std::pair<const char*, std::pair<int, int>> cases[] = {{"0", {0, 0}}, {"-1", {1, -1}}};
  for (auto [text, want] : cases) {
    SCOPED_TRACE(text);
    start();
    reply("api_check_version.php", "3.5.1");
    reply("api_get_scoreboard_amount.php", "0");
    posts();
    state().achievement_game.add("ach5", "Kept");
    reply("api_get_achievements.php", text);
    EXPECT_EQ(pair(), want);
    EXPECT_EQ(state().achievement_game.size(), 1u);
    expect_posts({{base + "api_get_ini.php", tok()}});
  }
  EXPECT_EQ(count_message("TarvexAPI: This game has no achievements defined."), 1);
}

TEST_F(Achievements, ReplyDuringStartUpRecordsNoNotReadyPair) {
  start();
  reply("api_check_version.php", "3.5.1");
  reply("api_get_scoreboard_amount.php", "0");
  posts();
  reply("api_get_achievements.php", "1_A|$");
  // The reply's login test runs before the client is ready; it once recorded
  // (1, 4), which then outlasted the good start.
  EXPECT_EQ(pair(), std::make_pair(0, 0));
  expect_posts({{base + "api_get_ini.php", tok()}});
}

TEST_F(Achievements, ReplyWhileLoggedInFetchesTheProfile) {
  make_ready();
  log_in("Ann", "ck");
  reply("api_get_achievements.php", "1_A|$1|");
  expect_posts({{profile_url, {{"token", token}, {"user", "ann"}, {"checksum", "ck"}}}});
  EXPECT_EQ(Tarvex_Ach_Has(1), Value(1));
}

TEST_F(Achievements, ReadersBeforeReadyAndWithBadIds) {
  start();
  EXPECT_EQ(Tarvex_Ach_Count(), Value("APINotReady"));
  EXPECT_EQ(Tarvex_Ach_Has(1), Value("APINotReady"));
  EXPECT_EQ(Tarvex_Ach_Title(1), Value("APINotReady"));
  EXPECT_EQ(pair(), std::make_pair(0, 0));
  make_ready();
  EXPECT_EQ(Tarvex_Ach_Count(), Value(0));
  for (double id : {0.0, -1.0}) {
    EXPECT_EQ(Tarvex_Ach_Has(id), Value("InvalidAchID"));
    EXPECT_EQ(Tarvex_Ach_Title(id), Value("InvalidAchID"));
  }
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Achievements, SubmitChecksInOrder) {
  struct Case {
    const char* name;
    bool ready, logged_in;
    double id;
    std::pair<int, int> pair;
  };
  const Case cases[] = {
      {"not ready", false, false, 1, {1, 4}},
      {"id 0", true, true, 0, {4, 0}},
      {"id below 0 before the login", true, false, -3, {4, 0}},
      {"nobody logged in", true, false, 1, {3, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ready)
      make_ready();
    else
      start();
    if (c.logged_in) log_in("ann", "ck");
    Tarvex_Error_Clear();
    Tarvex_Ach_Submit(c.id);
    EXPECT_EQ(pair(), c.pair);
    expect_no_posts();
    EXPECT_EQ(state().achievement_user.size(), 0u);
  }
}

TEST_F(Achievements, SubmitMarksAtOnceAndPostsWithTheChecksum) {
  make_ready();
  log_in("Ann", "c&k");
  // Not in the game's list: marked all the same.
  Tarvex_Ach_Submit(7);
  EXPECT_EQ(Tarvex_Ach_Has(7), Value(1));
  expect_posts({{submit_url, {{"token", token}, {"user", "ann"}, {"id", "7"}, {"checksum", "c%26k"}}}});
  // A logout leaves the user's marks in place.
  Tarvex_Account_Logout();
  EXPECT_EQ(Tarvex_Ach_Has(7), Value(1));
  // The next login empties both maps; its reply fills them again.
  log_in("bob", "c2");
  EXPECT_EQ(Tarvex_Ach_Has(7), Value(0));
}

TEST_F(Achievements, HugeReplyIsBounded) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "1_x|";
  text += "$";
  for (int i = 0; i < 1000000; ++i) text += "2|";
  AchievementLists l = parse_achievements(text);
  EXPECT_EQ(l.game.size(), max_achievements_per_reply);
  EXPECT_EQ(l.user.size(), max_achievements_per_reply);
  // Elements without "_" in a long reply: each is read on its own, not by a
  // search to the end of the reply (that would take hours here).
  std::string bare;
  for (int i = 0; i < 1000000; ++i) bare += "7|";
  l = parse_achievements(bare);
  ASSERT_EQ(l.game.size(), max_achievements_per_reply);
  EXPECT_EQ(l.game[0], std::make_pair(std::string("7"), std::string()));
}

}  // namespace
}  // namespace tarvex::test
