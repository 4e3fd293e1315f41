// Start-up: Tarvex_Init, the agent, the chain of start-up requests and the
// ready transition, the timers and the game end.
#include "runtime/engine/datetime.h"
#include "service/branches.h"
#include "service/fixture.h"

namespace tarvex::test {
namespace {

const std::string v = base + "api_check_version.php";
const std::string amount = base + "api_get_scoreboard_amount.php";
const std::string ach = base + "api_get_achievements.php";
const std::string ini = base + "api_get_ini.php";
const std::string stats = base + "api_get_stats.php";

class Startup : public ServiceTest {
 protected:
  // A statistics reply outside the chain, as a refresh gets it.
  void reply_stats(const std::string& text) {
    hp::http().post(agent()->ref(), stats, "token=" + token);
    posts();
    reply("api_get_stats.php", text);
  }
};

TEST_F(Startup, InitLoadsTheDefaultAvatarCreatesTheAgentAndChecksTheVersion) {
  EXPECT_EQ(Tarvex_Init(token, kind_of_agent()), Value(1));
  auto sent = wire->take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, hp::HttpRequest::Method::get);
  EXPECT_EQ(sent[0].url, avatars + "defaultAvatar.png");
  EXPECT_EQ(sent[1].url, v);
  EXPECT_EQ(split_body(sent[1].body), (Pairs{{"token", token}, {"version", "3.5.1"}}));

  ASSERT_EQ(rt.count<TarvexObject>(), 1);
  TarvexObject* a = agent();
  EXPECT_TRUE(a->persistent);
  EXPECT_EQ(a->timer[0], 60);
  EXPECT_EQ(a->timer[1], 1800);
  EXPECT_EQ(a->timer[2], 60);
  EXPECT_EQ(Tarvex_Status(), Value(-1));
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Startup, TheWholeChainInOrderEndsReady) {
  start();
  reply("api_check_version.php", "3.5.1");
  expect_posts({{amount, tok()}});
  EXPECT_EQ(count_message("TarvexAPI: API is up to date."), 1);

  reply("api_get_scoreboard_amount.php", "1_2_");
  auto tables = posts();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(agent()->sc_amount, 2);
  // Each table request carries its id and a fresh random number in its query.
  for (int i = 0; i < 2; ++i) {
    std::string id = std::to_string(i + 1);
    std::string prefix = base + "api_get_scoreboard.php?table=" + id + "&randomInt=";
    ASSERT_EQ(tables[i].url.rfind(prefix, 0), 0u) << tables[i].url;
    int n = std::stoi(tables[i].url.substr(prefix.size()));
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 99999);
    EXPECT_EQ(split_body(tables[i].body), (Pairs{{"token", token}, {"table", id}}));
  }

  // Replies in the opposite order; only the last one due goes on.
  reply("table=2", "bob_5_t|");
  expect_no_posts();
  reply("table=1", "ann_9_t|");
  expect_posts({{ach, tok()}});

  reply("api_get_achievements.php", "0");
  expect_posts({{ini, tok()}});
  reply("api_get_ini.php", "0");
  expect_posts({{stats, tok()}});
  EXPECT_EQ(Tarvex_Status(), Value(-1));
  reply("api_get_stats.php", "playCount:1|");
  EXPECT_EQ(Tarvex_Status(), Value(0));
  EXPECT_EQ(count_message("TarvexAPI: Fully initialized!"), 1);
  // The ready transition fetches chat room 1, with no limiter yet.
  expect_posts({{base + "api_chat_get.php", {{"token", token}, {"limiter", ""}, {"room", "1"}}}});
  EXPECT_EQ(pair(), std::make_pair(0, 0));
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("ann"));
  EXPECT_EQ(Tarvex_HS_User(2, 1), Value("bob"));
}

TEST_F(Startup, VersionReplyOnlySetsTheUpdateFlag) {
  struct Case {
    std::string text;
    int flag;
    std::string message;
  };
  // Only a version tells of an update; anything else is a failed check.
  const Case cases[] = {
      {"3.5.1", 0, "TarvexAPI: API is up to date."},
      {"3.6.0", 1, "TarvexAPI: WARNING: API update available: 3.6.0"},
      {"-1", 0, "TarvexAPI: WARNING: the version check failed: -1"},
      {"", 0, "TarvexAPI: WARNING: the version check failed: "},
      {"3.5.1 ", 0, "TarvexAPI: WARNING: the version check failed: 3.5.1 "},
      {"<html>oops</html>", 0, "TarvexAPI: WARNING: the version check failed: <html>oops</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    start();
    reply("api_check_version.php", c.text);
    EXPECT_EQ(Tarvex_Updates(), Value(c.flag));
    EXPECT_EQ(log().back(), c.message);
    expect_posts({{amount, tok()}});
  }
}

// A hostile reply of 200,000 lines becomes one debug line of bounded length.
TEST_F(Startup, HugeRepliesAreCutInTheDebugLog) {
  start();
  std::string flood;
  for (int i = 0; i < 200000; ++i) flood += "line\n";
  reply("api_check_version.php", flood);
  const std::string& line = log().back();
  EXPECT_LT(line.size(), max_debug_line + 64);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("more bytes)"), std::string::npos) << line.substr(line.size() - 40);
  EXPECT_EQ(debug_line("caf\xc3\xa9"), "caf\xc3\xa9");  // short texts stay whole
}

TEST_F(Startup, EmptyTableListGoesStraightToAchievements) {
  for (const char* text : {"0", ""}) {
    start();
    reply("api_check_version.php", "3.5.1");
    posts();
    reply("api_get_scoreboard_amount.php", text);
    EXPECT_EQ(log().back(), "TarvexAPI: This game has no scoreboards. Submit a highscore to create a board.");
    expect_posts({{ach, tok()}});
  }
}

TEST_F(Startup, ChainStopsAtAFailedLinkAndTheRefreshMakesItReady) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replies;
  };
  const Case cases[] = {
      {"table list -1", {{"api_get_scoreboard_amount.php", "-1"}}},
      {"table list without a table", {{"api_get_scoreboard_amount.php", "abc"}}},
      {"table -1", {{"api_get_scoreboard_amount.php", "1_"}, {"api_get_scoreboard.php", "-1"}}},
      {"table empty", {{"api_get_scoreboard_amount.php", "1_"}, {"api_get_scoreboard.php", ""}}},
      {"table transfer failed", {{"api_get_scoreboard_amount.php", "1_"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    reply("api_check_version.php", "3.5.1");
    for (auto& [url, text] : c.replies) reply(url, text);
    if (std::string(c.name) == "table transfer failed") {
      ASSERT_TRUE(wire->fail("api_get_scoreboard.php"));
      rt.run_frame();
    }
    for (auto& p : posts()) {
      EXPECT_EQ(p.url.find("api_get_achievements.php"), std::string::npos) << p.url;
    }
    frames(agent()->timer[1]);
    auto refresh = posts();
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(refresh[0].url, stats);
    EXPECT_EQ(Tarvex_Status(), Value(-1));
    reply("api_get_stats.php", "0");
    EXPECT_EQ(Tarvex_Status(), Value(0));
  }
}

TEST_F(Startup, StatisticsFailureDoesNotMakeReady) {
  start();
  reply("api_check_version.php", "3.5.1");
  reply("api_get_scoreboard_amount.php", "0");
  reply("api_get_achievements.php", "0");
  reply("api_get_ini.php", "0");
  posts();
  reply("api_get_stats.php", "-1");
  EXPECT_EQ(Tarvex_Status(), Value(-1));
  EXPECT_EQ(pair(), std::make_pair(1, -1));
  EXPECT_EQ(count_message("TarvexAPI: ERROR: An internal server error ocurred."), 1);
  expect_no_posts();
}

TEST_F(Startup, EarlyRefreshStatisticsMakeReadyAndTheRestOfTheChainPostsNothing) {
  start();
  reply("api_check_version.php", "3.5.1");
  reply("api_get_scoreboard_amount.php", "1_");
  posts();
  // The refresh's statistics reply comes before the table reply.
  frames(agent()->timer[1]);
  expect_posts({{stats, tok()}});
  reply("api_get_stats.php", "0");
  EXPECT_EQ(Tarvex_Status(), Value(0));
  posts();  // chat room 1
  reply("api_get_scoreboard.php", "ann_3_t|");
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("ann"));
  expect_no_posts();
}

TEST_F(Startup, ReadyIsEnteredOnceAndStays) {
  make_ready();
  frames(agent()->timer[1]);
  posts();
  reply("api_get_stats.php", "0");
  EXPECT_EQ(count_message("TarvexAPI: Fully initialized!"), 0);
  expect_no_posts();
}

TEST_F(Startup, LinksOfTheChainActOnlyBeforeReady) {
  make_ready();
  const std::pair<const char*, const char*> replies[] = {
      {"api_check_version.php", "3.5.1"},
      {"api_get_scoreboard_amount.php", "0"},
      {"api_get_scoreboard.php?table=1&randomInt=2", "a_1_t|"},
      {"api_get_achievements.php", "0"},
      {"api_get_ini.php", "0"},
  };
  for (auto [path, text] : replies) {
    SCOPED_TRACE(path);
    hp::http().post(agent()->ref(), base + path, "token=" + token);
    posts();
    wire->reply(path, text);
    rt.run_frame();
    expect_no_posts();
  }
}

TEST_F(Startup, InitFailures) {
  // Not connected: result 2 and (1, 3), unless the base URL names localhost.
  hp::set_network_override(false);
  EXPECT_EQ(Tarvex_Init(token, kind_of_agent()), Value(2));
  EXPECT_EQ(pair(), std::make_pair(1, 3));
  EXPECT_EQ(log().back(), "TarvexAPI: ERROR: Internet not connected! Going offline.");
  EXPECT_EQ(rt.count<TarvexObject>(), 0);
  expect_no_posts();

  set_service_url("http://localhost:9/api/");
  EXPECT_EQ(Tarvex_Init(token, kind_of_agent()), Value(1));
  EXPECT_EQ(rt.count<TarvexObject>(), 1);
  ASSERT_EQ(posts().size(), 1u);
  set_service_url(base);
  hp::set_network_override(true);

  // Connected, but the agent kind is no kind: result 0 and (1, 2).
  for (const Value& kind : {Value("Tarvex_Object"), Value(-1), Value(9999), Value(0.5)}) {
    SCOPED_TRACE(kind.text());
    rt.debug().clear();
    EXPECT_EQ(Tarvex_Init(token, kind), Value(0));
    EXPECT_EQ(pair(), std::make_pair(1, 2));
    EXPECT_EQ(log().back(), "TarvexAPI: ERROR: Tarvex Object inactive/doesn't exist.");
    expect_no_posts();
  }
}

TEST_F(Startup, EveryInitResetsTheStateAndAFailedOneEndsTheEarlierAgent) {
  // The earlier agent once ran on after a failed start, and its refresh made
  // the client ready on the reset state, with every table empty.
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "not connected" : "no agent kind");
    make_ready();
    state().username = "ann";
    set_error(2, 4);
    hp::set_network_override(!offline);
    EXPECT_EQ(Tarvex_Init(token, offline ? Value(kind_of_agent()) : Value("no kind")), Value(offline ? 2 : 0));
    hp::set_network_override(true);
    EXPECT_EQ(Tarvex_Status(), Value(-1));
    EXPECT_EQ(state().username, "");
    frames(1);
    EXPECT_EQ(rt.count<TarvexObject>(), 0);
    frames(31 * 60);
    expect_no_posts();
    EXPECT_EQ(Tarvex_Status(), Value(-1));
  }

  // A successful start replaces the agent; replies to the old one are lost.
  make_ready();
  hp::EntityRef first = agent()->ref();
  frames(agent()->timer[1]);
  posts();
  ASSERT_EQ(Tarvex_Init(token, kind_of_agent()), Value(1));
  EXPECT_NE(agent()->ref(), first);
  EXPECT_EQ(rt.count<TarvexObject>(), 1);
  reply("api_get_stats.php", "0");  // asked for by the old agent
  EXPECT_EQ(Tarvex_Status(), Value(-1));
}

// With the service unreachable every transfer fails. It once arrived as "",
// which every link of the chain took for an answer, so the client turned
// ready with nothing in it (and the board showed rows of "N/A").
TEST_F(Startup, AFailedTransferReadsAsAServerErrorAndTheClientStaysNotReady) {
  start();
  ASSERT_TRUE(wire->fail("api_check_version.php"));
  rt.run_frame();
  EXPECT_EQ(Tarvex_Updates(), Value(0));  // "-1" is no version: a failed check, not an update
  EXPECT_EQ(log().back(), "TarvexAPI: WARNING: the version check failed: -1");
  expect_posts({{amount, tok()}});
  ASSERT_TRUE(wire->fail("api_get_scoreboard_amount.php"));
  rt.run_frame();
  EXPECT_EQ(pair(), std::make_pair(1, -1));
  expect_no_posts();  // the chain stops
  frames(agent()->timer[1]);
  expect_posts({{stats, tok()}});
  ASSERT_TRUE(wire->fail("api_get_stats.php"));
  rt.run_frame();
  EXPECT_EQ(Tarvex_Status(), Value(-1));
  // The first refresh that gets through makes the client ready.
  frames(agent()->timer[1]);
  posts();
  reply("api_get_stats.php", "0");
  EXPECT_EQ(Tarvex_Status(), Value(0));
}

// The client's own login tests before the ready transition once recorded
// (1, 4), which then stood after a good start.
TEST_F(Startup, AGoodStartLeavesNoNotReadyPairBehind) {
  struct Case {
    const char* name;
    bool early_refresh;
    const char* achievements;
  };
  const Case cases[] = {
      {"refresh before ready", true, "0"},
      {"achievements defined", false, "1_First|2_Second|$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    Tarvex_Error_Clear();
    reply("api_check_version.php", "3.5.1");
    if (c.early_refresh) frames(agent()->timer[1]);  // its login test runs now
    reply("api_get_scoreboard_amount.php", "0");
    reply("api_get_achievements.php", c.achievements);
    reply("api_get_ini.php", "0");
    reply("api_get_stats.php", "0");
    EXPECT_EQ(Tarvex_Status(), Value(0));
    EXPECT_EQ(pair(), std::make_pair(0, 0));
  }
}

TEST_F(Startup, AMalformedServerDateTimeKeepsTheLastGoodClock) {
  make_ready();
  const double good = hp::datetime_create(2026, 3, 4, 5, 6, 7);
  reply_stats("dateTime:Mar 4, 2026 05:06:07|");
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(good));
  for (const char* bad : {"dateTime:yesterday|", "dateTime:Foo 4, 2026 05:06:07|", "dateTime:|"}) {
    SCOPED_TRACE(bad);
    rt.debug().clear();
    reply_stats(bad);
    EXPECT_EQ(Tarvex_Server_Datetime(), Value(good));
    EXPECT_EQ(count_message("TarvexAPI: ERROR: PHP Datetime supplied is in illegal format!"), 1);
  }
}

TEST_F(Startup, LoginStateReaders) {
  EXPECT_EQ(Tarvex_Account_LoggedIn(), Value(0));
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  Tarvex_Error_Clear();
  EXPECT_EQ(Tarvex_Account_Username(), Value(0));
  EXPECT_EQ(pair(), std::make_pair(1, 4));

  make_ready();
  EXPECT_EQ(Tarvex_Account_LoggedIn(), Value(0));
  EXPECT_EQ(Tarvex_Account_Username(), Value(""));
  state().username = "ann";
  EXPECT_EQ(Tarvex_Account_LoggedIn(), Value(1));
  EXPECT_EQ(Tarvex_Account_Username(), Value("ann"));
  EXPECT_EQ(pair(), std::make_pair(0, 0));

  state().system_status = 2;
  EXPECT_EQ(Tarvex_Status(), Value(2));
  Tarvex_Status_Clear();
  EXPECT_EQ(Tarvex_Status(), Value(0));
}

TEST_F(Startup, ServerClockRunsOnTimerZero) {
  const double y2000 = hp::datetime_create(2000, 1, 1, 0, 0, 0);
  start();
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(y2000));
  frames(59);
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(y2000));
  frames(1);
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(y2000 + 1));
  frames(60 * 4);
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(y2000 + 5));
  // An upload under way holds the clock.
  agent()->game_ini_line = 3;
  frames(120);
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(y2000 + 5));
}

TEST_F(Startup, ClockTickFetchesTheChatRoomAskedFor) {
  make_ready();
  agent()->chat_update = 7;
  frames(agent()->timer[0]);
  expect_posts({{base + "api_chat_get.php", {{"token", token}, {"limiter", ""}, {"room", "7"}}}});
  EXPECT_EQ(agent()->chat_update, 0);
}

TEST_F(Startup, RefreshEveryThirtySeconds) {
  start();
  reply("api_check_version.php", "3.5.1");
  posts();
  Tarvex_Error_Clear();
  frames(agent()->timer[1] - 1);
  expect_no_posts();
  frames(1);
  expect_posts({{stats, tok()}});
  // Before ready the refresh's login test records nothing: a (1, 4) left
  // from it would outlast a good start.
  EXPECT_EQ(pair(), std::make_pair(0, 0));
  EXPECT_EQ(agent()->timer[1], 1800);

  // With a local copy of the shared INI and a user logged in.
  touch("tarvex_remote.ini");
  make_ready();
  state().username = "ann";
  state().checksum = "c1";
  frames(1800);
  // The profile refresh carries the login checksum, so only its owner gets it.
  expect_posts({{stats, tok()},
                {ini, tok()},
                {base + "api_get_profile.php", {{"token", token}, {"user", "ann"}, {"checksum", "c1"}}}});
}

TEST_F(Startup, GameEndLogsOutAndDropsTheLocalCopies) {
  make_ready();
  touch("tarvex_remote.ini");
  touch("tarvex_user.ini");
  touch("tarvex_temp.ini");
  rt.run_game_end();
  expect_posts({{base + "api_account_logout.php", {{"token", token}, {"user", ""}}}});
  EXPECT_FALSE(std::filesystem::exists(path("tarvex_remote.ini")));
  EXPECT_FALSE(std::filesystem::exists(path("tarvex_user.ini")));
  EXPECT_TRUE(std::filesystem::exists(path("tarvex_temp.ini")));

  // A logged-in user's logout names its login by the checksum.
  state().username = "ann";
  state().checksum = "c1";
  agent()->on_game_end();
  expect_posts({{base + "api_account_logout.php", {{"token", token}, {"user", "ann"}, {"checksum", "c1"}}}});
  EXPECT_EQ(state().username, "");
}

TEST_F(Startup, TheAgentSurvivesSceneChanges) {
  make_ready();
  hp::SceneDef other;
  other.name = "other";
  rt.start_scene(other);
  ASSERT_EQ(rt.count<TarvexObject>(), 1);
  frames(agent()->timer[1]);
  reply("api_get_stats.php", "0");
  EXPECT_EQ(Tarvex_Status(), Value(0));
}

}  // namespace
}  // namespace tarvex::test
