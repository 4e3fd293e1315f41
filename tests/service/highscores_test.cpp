// High-score tables: submission, the table list, table replies and their
// parsing rules, the readers and the time-limited extracts.
#include "service/highscores.h"
#include "runtime/engine/datetime.h"
#include "service/fixture.h"
#include "service/pending_scores.h"

namespace tarvex::test {
namespace {

const std::string amount = base + "api_get_scoreboard_amount.php";
const std::string submit = base + "api_submit_highscore.php";

class Highscores : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    make_ready();
  }
  // A table list and one reply per table, in order.
  void load(const std::string& list, const std::vector<std::string>& tables) {
    frames(0);
    wire->drop_unanswered();
    post_token_list(list);
    for (auto& t : tables) reply("api_get_scoreboard.php", t);
    posts();
  }
  void post_token_list(const std::string& list) {
    Tarvex_HS_Submit(1, "x", 1, 2);
    reply("api_submit_highscore.php", "1");
    reply("api_get_scoreboard_amount.php", list);
  }
};

TEST_F(Highscores, SubmitPostsTheScoreAndRefetchesEveryTable) {
  Tarvex_HS_Submit(1, "Ann", 120, 2);
  expect_posts(
      {{submit,
        {{"token", token}, {"table", "1"}, {"user", "Ann"}, {"score", "120"}, {"type", "2"}, {"checksum", "guest"}}}});
  const std::pair<const char*, const char*> replies[] = {
      {"1", "TarvexAPI: Highscore submitted successfully."},
      {"-1", "TarvexAPI: ERROR: An internal server error ocurred."},
      {"bad checksum", "TarvexAPI: ERROR: bad checksum"},
      {"", "TarvexAPI: ERROR: "},
  };
  for (auto [text, message] : replies) {
    SCOPED_TRACE(text);
    Tarvex_Error_Clear();
    Tarvex_HS_Submit(2, "Ann", 3, 2);
    posts();
    reply("api_submit_highscore.php", text);
    EXPECT_EQ(log().back(), message);
    EXPECT_EQ(pair(), std::string(text) == "-1" ? std::make_pair(1, -1) : std::make_pair(0, 0));
    expect_posts({{amount, tok()}});
  }
}

TEST_F(Highscores, SubmitChoosesTheNameToSend) {
  Tarvex_HS_Submit(1, "B o_b!7", 5, 1);
  EXPECT_EQ(split_body(posts().at(0).body).at(2).second, "Bob7");

  // Nothing left of the nickname: a guest name with a number from 100 to 99999.
  for (int i = 0; i < 50; ++i) {
    Tarvex_HS_Submit(1, "!!! ??", 5, 3);
    Pairs body = split_body(posts().at(0).body);
    const std::string& user = body.at(2).second;
    ASSERT_EQ(user.rfind("guest", 0), 0u) << user;
    int n = std::stoi(user.substr(5));
    EXPECT_GE(n, 100);
    EXPECT_LE(n, 99999);
    EXPECT_EQ(body.at(5), (std::pair<std::string, std::string>{"checksum", "guest"}));
  }

  // A logged-in user submits under the account name with the login checksum.
  state().username = "ann";
  state().checksum = "c0ffee";
  Tarvex_HS_Submit(1, "Someone", 5, 2);
  Pairs body = split_body(posts().at(0).body);
  EXPECT_EQ(body.at(2).second, "ann");
  EXPECT_EQ(body.at(5).second, "c0ffee");
}

TEST_F(Highscores, SubmitGuards) {
  struct Case {
    const char* name;
    bool ready;
    Value table, type;
    std::pair<int, int> pair;
    const char* message;
  };
  const Case cases[] = {
      {"not ready", false, 1, 2, {1, 4}, nullptr},
      {"table 0", true, 0, 2, {2, 1}, nullptr},
      {"table -3", true, -3, 2, {2, 1}, nullptr},
      {"type 0", true, 1, 0, {0, 0}, "TarvexAPI: ERROR: Invalid table type. See documentation."},
      {"type 4", true, 1, 4, {0, 0}, "TarvexAPI: ERROR: Invalid table type. See documentation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().api_ready = c.ready;
    Tarvex_Error_Clear();
    rt.debug().clear();
    Tarvex_HS_Submit(c.table, "ann", 1, c.type);
    expect_no_posts();
    EXPECT_EQ(pair(), c.pair);
    if (c.message) {
      ASSERT_EQ(log().size(), 1u);
      EXPECT_EQ(log()[0], c.message);
    }
  }
}

TEST_F(Highscores, TableListNamesTheTablesToFetch) {
  struct Case {
    const char* list;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"1_", {"1"}},        {"1_2_3_", {"1", "2", "3"}},
      {"3_1_", {"3", "1"}}, {"1_1_", {"1", "1"}},
      {"12_", {"1"}},       {"abc", {}},
      {"_", {"_"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(parse_table_list(c.list), c.ids);
  }
  // The cap at its edge: 100 tables are fetched whole, the 101st is not.
  for (std::size_t n : {max_listed_tables, max_listed_tables + 1, std::size_t{1000}}) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += "1_";
    bool capped = false;
    EXPECT_EQ(parse_table_list(list, &capped).size(), max_listed_tables) << n;
    EXPECT_EQ(capped, n > max_listed_tables) << n;
  }
}

TEST_F(Highscores, TableListReplyEmptiesTheTablesAndRequestsEachOne) {
  load("1_", {"ann_30_t1|bob_20_t2|"});
  ASSERT_EQ(Tarvex_HS_User(1, 1), Value("ann"));

  Tarvex_HS_Submit(1, "x", 1, 2);
  reply("api_submit_highscore.php", "1");
  posts();
  reply("api_get_scoreboard_amount.php", "1_2_");
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(agent()->sc_amount, 2);
  // Until the table's own reply, its ranks read as empty but the count stays.
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("N/A"));
  EXPECT_EQ(Tarvex_HS_Score(1, 1), Value(0));
  EXPECT_EQ(Tarvex_HS_Count(1), Value(2));

  // "0" and the empty text leave everything as it was; "-1" too.
  load("1_", {"ann_30_t1|"});
  for (const char* text : {"0", "", "-1"}) {
    SCOPED_TRACE(text);
    Tarvex_HS_Submit(1, "x", 1, 2);
    reply("api_submit_highscore.php", "1");
    posts();
    reply("api_get_scoreboard_amount.php", text);
    EXPECT_EQ(Tarvex_HS_User(1, 1), Value("ann"));
    expect_no_posts();
  }
  // A list with no table empties the maps and requests nothing.
  Tarvex_HS_Submit(1, "x", 1, 2);
  reply("api_submit_highscore.php", "1");
  posts();
  reply("api_get_scoreboard_amount.php", "nothing");
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("N/A"));
  expect_no_posts();
}

TEST_F(Highscores, TableReplyFillsRanksInReplyOrder) {
  load("1_", {"ann_30_2024-01-01 10:00|bob_20_x|cy_10_|ignored_99_after the last bar"});
  EXPECT_EQ(Tarvex_HS_Count(1), Value(3));
  const std::tuple<int, Value, Value, Value> ranks[] = {
      {1, "ann", 30, "2024-01-01 10:00"},
      {2, "bob", 20, "x"},
      {3, "cy", 10, ""},
      {4, "N/A", 0, "N/A"},
  };
  for (auto& [rank, user, score, stamp] : ranks) {
    SCOPED_TRACE(rank);
    EXPECT_EQ(Tarvex_HS_User(1, rank), user);
    EXPECT_EQ(Tarvex_HS_Score(1, rank), score);
    EXPECT_EQ(Tarvex_HS_Timestamp(1, rank), stamp);
  }
  EXPECT_EQ(log().back(), "TarvexAPI: Retrieved scoreboard 1, parsing...");
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Highscores, RecordFormat) {
  struct Case {
    const char* text;
    std::vector<std::tuple<std::string, double, std::string>> records;
  };
  const Case cases[] = {
      {"a_1_t|", {{"a", 1, "t"}}},
      {"a_1_t_u|", {{"a", 1, "t_u"}}},  // the timestamp keeps its own "_"
      {"a_1|", {{"a", 1, ""}}},
      {"a|", {{"a", 0, ""}}},
      {"a_x_t|", {{"a", 0, "t"}}},  // a score that is no number
      {"a_-2.5_t|", {{"a", -2.5, "t"}}},
      {"a_inf_t|b_0x10_t|", {{"a", 0, "t"}, {"b", 0, "t"}}},
      {"|", {{"", 0, ""}}},
      {"no bar", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_records(c.text);
    ASSERT_EQ(got.size(), c.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].user, std::get<0>(c.records[i]));
      EXPECT_EQ(got[i].score, std::get<1>(c.records[i]));
      EXPECT_EQ(got[i].timestamp, std::get<2>(c.records[i]));
    }
  }
  // The cap at its edge: 10,000 records are kept, the 10,001st is cut.
  for (std::size_t n : {max_records_per_reply, max_records_per_reply + 1}) {
    std::string many;
    for (std::size_t i = 0; i < n; ++i) many += "u_1_t|";
    EXPECT_EQ(parse_records(many).size(), max_records_per_reply) << n;
  }
}

TEST_F(Highscores, AUserStoredAsZeroReadsAsMissing) {
  load("1_", {"0_5_0|"});
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("N/A"));
  EXPECT_EQ(Tarvex_HS_Timestamp(1, 1), Value("N/A"));
  EXPECT_EQ(Tarvex_HS_Score(1, 1), Value(5));
}

TEST_F(Highscores, TableRepliesOtherThanRecords) {
  load("1_", {"ann_30_t|"});
  // "0": a warning, and the count follows the ranks the list emptied (it
  // once kept the earlier fetch's count while every rank read "N/A").
  load("1_", {"0"});
  EXPECT_EQ(log().back(), "TarvexAPI: WARNING: HS Table exists but contains no data. Delete it from the Dev Portal.");
  EXPECT_EQ(Tarvex_HS_Count(1), Value(0));
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("N/A"));
  EXPECT_EQ(agent()->sc_amount, 0);

  for (const char* text : {"-1", ""}) {
    SCOPED_TRACE(text);
    rt.debug().clear();
    load("1_", {text});
    EXPECT_EQ(count_message("TarvexAPI: ERROR: An internal server error ocurred."), 1);
    EXPECT_EQ(pair(), std::make_pair(1, -1));
    EXPECT_EQ(agent()->sc_amount, 1);  // not lowered
    Tarvex_Error_Clear();
  }
}

TEST_F(Highscores, ATableListedTwiceKeepsTheFirstRecordsButCountsAgain) {
  Tarvex_HS_Submit(1, "x", 1, 2);
  reply("api_submit_highscore.php", "1");
  reply("api_get_scoreboard_amount.php", "1_1_");
  auto sent = posts();
  ASSERT_EQ(sent.size(), 4u);  // submission, list, then table 1 twice
  EXPECT_EQ(table_id_of_url(sent[2].url), "1");
  EXPECT_EQ(table_id_of_url(sent[3].url), "1");
  reply("api_get_scoreboard.php", "ann_3_t|bob_2_t|");
  reply("api_get_scoreboard.php", "cy_9_t|");
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("ann"));
  EXPECT_EQ(Tarvex_HS_Score(1, 1), Value(3));
  EXPECT_EQ(Tarvex_HS_User(1, 2), Value("bob"));
  EXPECT_EQ(Tarvex_HS_Count(1), Value(1));
}

// Two quick submissions fetch the tables twice over. The reply to the older
// list once filed first and kept its keys, so the table mixed both answers.
TEST_F(Highscores, OverlappingFetchesFileOnlyTheLatestAnswer) {
  for (bool newer_first : {false, true}) {
    SCOPED_TRACE(newer_first ? "newer reply first" : "older reply first");
    load("1_", {"gone_5_t|gone_4_t|gone_3_t|"});
    Tarvex_HS_Submit(1, "x", 1, 2);
    Tarvex_HS_Submit(1, "y", 2, 2);
    reply("api_submit_highscore.php", "1");
    reply("api_submit_highscore.php", "1");
    reply("api_get_scoreboard_amount.php", "1_");
    reply("api_get_scoreboard_amount.php", "1_");
    std::vector<std::string> tables;
    for (auto& p : posts())
      if (p.url.find("api_get_scoreboard.php") != std::string::npos) tables.push_back(p.url);
    ASSERT_EQ(tables.size(), 2u);
    const std::string older = tables[0], newer = tables[1];
    ASSERT_NE(older, newer);
    if (newer_first) reply(newer, "new1_9_t|new2_8_t|");
    reply(older, "old1_1_t|");
    if (!newer_first) reply(newer, "new1_9_t|new2_8_t|");
    EXPECT_EQ(Tarvex_HS_User(1, 1), Value("new1"));
    EXPECT_EQ(Tarvex_HS_Score(1, 1), Value(9));
    EXPECT_EQ(Tarvex_HS_User(1, 2), Value("new2"));
    EXPECT_EQ(Tarvex_HS_User(1, 3), Value("N/A"));
    EXPECT_EQ(Tarvex_HS_Count(1), Value(2));
    EXPECT_EQ(agent()->sc_amount, 0);  // the latest list's one request is in
  }
}

TEST_F(Highscores, RepliesAreFiledByTheTableInTheirOwnURL) {
  Tarvex_HS_Submit(1, "x", 1, 2);
  reply("api_submit_highscore.php", "1");
  reply("api_get_scoreboard_amount.php", "1_2_");
  reply("table=2", "two_2_t|");
  reply("table=1", "one_1_t|");
  EXPECT_EQ(Tarvex_HS_User(1, 1), Value("one"));
  EXPECT_EQ(Tarvex_HS_User(2, 1), Value("two"));
  EXPECT_EQ(table_id_of_url(base + "api_get_scoreboard.php?table=7&randomInt=5"), "7");
  EXPECT_EQ(table_id_of_url(base + "api_get_scoreboard.php?table=12345678&r"), "12345678");
  EXPECT_EQ(table_id_of_url(base + "api_get_scoreboard.php"), "");
}

TEST_F(Highscores, ReadersCheckReadinessThenTableThenRank) {
  load("1_", {"ann_30_t|"});
  struct Case {
    const char* name;
    bool ready;
    Value table, rank;
    Value user, score, stamp;
    std::pair<int, int> pair;
  };
  const Case cases[] = {
      {"not ready", false, 0, 0, "APINotReady", 0, "APINotReady", {1, 4}},
      {"table 0", true, 0, 0, "InvalidTableID", 0, "InvalidTableID", {2, 1}},
      {"table -1", true, -1, 1, "InvalidTableID", 0, "InvalidTableID", {2, 1}},
      {"rank 0", true, 1, 0, "InvalidSlotID", 0, "InvalidSlotID", {2, 4}},
      {"rank -5", true, 1, -5, "InvalidSlotID", 0, "InvalidSlotID", {2, 4}},
      {"found", true, 1, 1, "ann", 30, "t", {0, 0}},
      {"missing", true, 9, 1, "N/A", 0, "N/A", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().api_ready = c.ready;
    Tarvex_Error_Clear();
    EXPECT_EQ(Tarvex_HS_User(c.table, c.rank), c.user);
    EXPECT_EQ(pair(), c.pair);
    Tarvex_Error_Clear();
    EXPECT_EQ(Tarvex_HS_Score(c.table, c.rank), c.score);
    EXPECT_EQ(pair(), c.pair);
    // The timestamp reader answers the same way but leaves the pair alone.
    set_error(7, 7);
    EXPECT_EQ(Tarvex_HS_Timestamp(c.table, c.rank), c.stamp);
    EXPECT_EQ(pair(), std::make_pair(7, 7));
  }
}

TEST_F(Highscores, RankSearch) {
  load("1_", {"Ann_3_t|bob_2_t|BOB_1_t|"});
  EXPECT_EQ(Tarvex_HS_Rank(1, "BOB"), Value(2));
  EXPECT_EQ(Tarvex_HS_Rank(1, "ann"), Value(1));
  EXPECT_EQ(Tarvex_HS_Rank(1, "zed"), Value(0));
  EXPECT_EQ(Tarvex_HS_Rank(2, "ann"), Value(0));
  // A rank beyond the count is never examined.
  state().highscore_user.add("1|4", "zed");
  EXPECT_EQ(Tarvex_HS_Rank(1, "zed"), Value(0));

  EXPECT_EQ(Tarvex_HS_Rank(0, "ann"), Value("InvalidTableID"));
  EXPECT_EQ(pair(), std::make_pair(2, 1));
  state().api_ready = 0;
  EXPECT_EQ(Tarvex_HS_Rank(1, "ann"), Value("APINotReady"));
  EXPECT_EQ(pair(), std::make_pair(1, 4));
}

TEST_F(Highscores, CountNeedsNoReadiness) {
  load("1_", {"a_1_t|b_1_t|"});
  state().api_ready = 0;
  Tarvex_Error_Clear();
  EXPECT_EQ(Tarvex_HS_Count(1), Value(2));
  EXPECT_EQ(Tarvex_HS_Count(5), Value(0));
  EXPECT_EQ(Tarvex_HS_Count(101), Value(-1));
  EXPECT_EQ(Tarvex_HS_Count(-1), Value(-1));
  EXPECT_EQ(Tarvex_HS_Count("1"), Value(-1));
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

// ---------------------------------------------------------------- time-limited

TEST_F(Highscores, TimeLimitedRequest) {
  double from = hp::datetime_create(2000, 1, 5, 9, 3, 7);
  double to = hp::datetime_create(2000, 12, 25, 23, 59, 0);
  state().time_highscore_user.add("5|1", "old");
  Tarvex_THS_Request(3, from, to);
  const std::string f = "Jan+5%2C+2000+09%3A03%3A07";
  expect_posts({{base + "api_get_time_scoreboard.php?table=3&from=" + f,
                 {{"token", token}, {"table", "3"}, {"from", f}, {"to", "Dec+25%2C+2000+23%3A59%3A00"}}}});
  // Every time-limited table is emptied, not only the one asked for.
  EXPECT_EQ(Tarvex_THS_User(5, 1), Value("N/A"));

  // A text with letters goes out as it is.
  Tarvex_THS_Request(3, "Jan 1, 2001 00:00:00", "");
  expect_posts({{base + "api_get_time_scoreboard.php?table=3&from=Jan+1%2C+2001+00%3A00%3A00",
                 {{"token", token}, {"table", "3"}, {"from", "Jan+1%2C+2001+00%3A00%3A00"}, {"to", ""}}}});

  Tarvex_THS_Request(0, from, to);
  EXPECT_EQ(pair(), std::make_pair(2, 1));
  state().api_ready = 0;
  Tarvex_THS_Request(3, from, to);
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  expect_no_posts();
}

TEST_F(Highscores, TimeLimitedCountsAddUpUntilCleared) {
  Tarvex_THS_Request(3, 0, 0);
  reply("api_get_time_scoreboard.php", "ann_5_t|bob_4_t|");
  EXPECT_EQ(log().back(), "TarvexAPI: Retrieved time-limited scoreboard 3, parsing...");
  Tarvex_THS_Request(3, 0, 0);
  reply("api_get_time_scoreboard.php", "cy_3_t|");
  EXPECT_EQ(Tarvex_THS_Count(3), Value(3));
  EXPECT_EQ(Tarvex_THS_User(3, 1), Value("cy"));
  EXPECT_EQ(Tarvex_THS_Score(3, 1), Value(3));
  EXPECT_EQ(Tarvex_THS_Rank(3, "CY"), Value(1));
  // The full tables are a separate copy.
  EXPECT_EQ(Tarvex_HS_Count(3), Value(0));
  EXPECT_EQ(Tarvex_HS_User(3, 1), Value("N/A"));

  Tarvex_THS_Clear(3);
  EXPECT_EQ(Tarvex_THS_Count(3), Value(0));
  EXPECT_EQ(Tarvex_THS_User(3, 1), Value("N/A"));
  state().api_ready = 0;
  Tarvex_THS_Clear(3);
  EXPECT_EQ(pair(), std::make_pair(1, 4));
}

TEST_F(Highscores, TimeLimitedRepliesOtherThanRecords) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "TarvexAPI: Time-limited HS data unavailable for specified datetime limit."},
      {"-1", "TarvexAPI: ERROR: An internal server error ocurred."},
      {"", "TarvexAPI: ERROR: An internal server error ocurred."},
  };
  for (auto [text, message] : cases) {
    SCOPED_TRACE(text);
    Tarvex_THS_Request(3, 0, 0);
    posts();
    reply("api_get_time_scoreboard.php", text);
    EXPECT_EQ(log().back(), message);
    EXPECT_EQ(Tarvex_THS_Count(3), Value(0));
  }
  EXPECT_EQ(time_table_id_of_url(base + "api_get_time_scoreboard.php?table=42&from=x"), "42");
}

}  // namespace
}  // namespace tarvex::test

namespace tarvex::test {
namespace {

const Pairs ann_score = {{"token", token}, {"table", "1"}, {"user", "Ann"},
                         {"score", "120"}, {"type", "2"},  {"checksum", "guest"}};

// A score the service could not store ("-1": its database was locked, or no
// answer came) is kept in a file and sent again, once, after the service
// stores a score again; a refusal of the service's own is not kept.
TEST_F(Highscores, AScoreTheServiceCouldNotStoreIsKeptAndSentAgain) {
  Tarvex_HS_Submit(1, "Ann", 120, 2);
  posts();
  reply("api_submit_highscore.php", "-1");
  ASSERT_TRUE(exists(pending_scores_file));
  EXPECT_EQ(read(pending_scores_file), "1\tAnn\t120\t2\t\n");
  posts();  // the table list

  Tarvex_HS_Submit(1, "Bob", 7, 2);
  posts();
  reply("api_submit_highscore.php", "1");
  // The stored score shows the service takes writes again: the kept one goes.
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u) << describe(sent);
  EXPECT_EQ(sent[0].url, submit);
  EXPECT_EQ(split_body(sent[0].body), ann_score);
  reply("api_submit_highscore.php", "-1");  // still not stored: kept once, not twice
  EXPECT_EQ(pending_scores().size(), 1u);
  posts();

  // At the 30-second refresh it goes again; stored, it is forgotten.
  frames(30 * second_frames());
  sent = posts();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(split_body(sent.back().body), ann_score);
  reply("api_submit_highscore.php", "1");
  EXPECT_FALSE(exists(pending_scores_file));

  Tarvex_HS_Submit(1, "Cyd", 3, 2);
  posts();
  reply("api_submit_highscore.php", "name taken");
  EXPECT_FALSE(exists(pending_scores_file));
}

// Kept scores outlive the run: the next start sends them once the client is
// ready. One kept under a login waits until that user is logged in again and
// goes out with that login's checksum; none is sent while another is on its way.
TEST_F(ServiceTest, KeptScoresAreSentByALaterRunAndLoginScoresWaitForTheirUser) {
  write(pending_scores_file, "1\tAnn\t120\t2\t\n2\tbob\t9\t1\tbob\nbroken line\n");
  make_ready();
  // make_ready took the posts: the kept guest score went out at ready.
  EXPECT_EQ(pending_scores().size(), 2u);  // the broken line is dropped on the next save
  reply("api_submit_highscore.php", "1");
  EXPECT_EQ(pending_scores(), (std::vector<PendingScore>{{"2", "bob", "9", "1", "bob"}}));
  posts();
  frames(30 * second_frames());
  for (auto& p : posts()) EXPECT_EQ(p.url.find("api_submit_highscore.php"), std::string::npos) << p.url;

  log_in("bob", "sum1");
  frames(30 * second_frames());
  std::vector<hp::HttpRequest> sent;
  for (auto& p : posts())
    if (p.url == submit) sent.push_back(p);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      split_body(sent[0].body),
      (Pairs{{"token", token}, {"table", "2"}, {"user", "bob"}, {"score", "9"}, {"type", "1"}, {"checksum", "sum1"}}));
  reply("api_submit_highscore.php", "1");
  EXPECT_FALSE(exists(pending_scores_file));
}

TEST(PendingScores, TheFileRoundTripsAndDropsWhatItCannotCarry) {
  std::vector<PendingScore> s = {{"1", "ann", "1.5", "2", ""}, {"3", "bob", "-7", "1", "bob"}};
  EXPECT_EQ(parse_pending_scores(format_pending_scores(s)), s);
  EXPECT_EQ(format_pending_scores({{"1", "a\tb", "1", "2", ""}}), "");
  EXPECT_TRUE(parse_pending_scores("1\t\t1\t2\t\n\n1\tx\t1\t2\n").empty());
}

}  // namespace
}  // namespace tarvex::test
