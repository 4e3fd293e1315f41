// tarvexd over real HTTP on 127.0.0.1, one suite per endpoint family: the
// replies the client parses, and the refusals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "server/admin.h"
#include "server/datetime.h"
#include "server/ops/metrics.h"
#include "server/png.h"
#include "server/service.h"
#include "server/store/open.h"

using harness::kToken;
using harness::numbered;
using harness::Pairs;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so each of these tests starts with its
// own service on its own new store. Exact expectations such as "playCount:0", an empty table list
// or a request count of 3 rest on that. State does not carry from one test to the next, and a test
// has to create the accounts and tables it reads.
class Tarvex : public ::testing::Test {
 protected:
  harness::Server s;

  // An admin's view of the same database, as `tarvexd ...` would have.
  std::unique_ptr<tarvexd::store::Store> admin_store() { return tarvexd::store::open_store(s.db(), {true, 1}); }
  // Runs one admin command against the store the service is using, through a second handle that
  // closes when this returns. The callback gives a process-style exit code, 0 for success, and its
  // error text becomes the failure message. ASSERT in a void helper leaves only the helper, so a
  // failed command is recorded and the calling test still goes on.
  void admin(const std::function<int(tarvexd::store::Store&, std::ostream&, std::ostream&)>& f) {
    auto st = admin_store();
    std::ostringstream out, err;
    ASSERT_EQ(f(*st, out, err), 0) << err.str();
  }

  // Posts the whole set of sign-up fields, the blank website included, because a post that leaves
  // fields out is answered "0" (see SignUpReplies). The assertion ends this helper only, so
  // account() would still try its login after a failed sign-up.
  void signup(const std::string& user, const std::string& pw = "secret pw") {
    ASSERT_EQ(s.call("api_account_signup.php", {{"user", user},
                                                {"password", pw},
                                                {"firstname", "Ann"},
                                                {"lastname", "Lee"},
                                                {"email", "ann@example.org"},
                                                {"website", ""}}),
              "1");
  }
  // Signs up and logs in; returns the checksum.
  std::string account(const std::string& user, const std::string& pw = "secret pw") {
    signup(user, pw);
    std::string r = s.call("api_account_login.php", {{"user", user}, {"password", pw}});
    // A login reply is the account's name, "|||" and the checksum. The test for npos below
    // matters: npos + 3 wraps round to 2, and substr(2) on the one-character reply "2" would throw
    // instead of failing the test with the reply shown.
    size_t sep = r.find("|||");
    EXPECT_NE(sep, std::string::npos) << r;
    return sep == std::string::npos ? "" : r.substr(sep + 3);
  }
  // The checksum "guest" marks a submission without a login. Argument order is score, type, table,
  // so guest_submit("ann", "10", "2", "1") is type 2 on table 1. The raw reply is returned and
  // nothing is asserted here, which lets the same helper serve accepted and refused submissions.
  std::string guest_submit(const std::string& user, const std::string& score, const std::string& type = "2",
                           const std::string& table = "1") {
    return s.call("api_submit_highscore.php",
                  {{"table", table}, {"user", user}, {"score", score}, {"type", type}, {"checksum", "guest"}});
  }
};

// Splits "a|b|" into {"a", "b"}, as the client counts records by separators.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0, at;
  // Only text that ends in a separator is collected: "a|b" gives {"a"} and a bare "0" reply gives
  // an empty list. A caller whose last field has no separator after it must append one, as the
  // chat test does. The separator must not be empty, or start would stop moving.
  while ((at = s.find(sep, start)) != std::string::npos) {
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  return out;
}

// ---------------------------------------------------------------------------

TEST_F(Tarvex, RoutingAcceptsAnyBasePathAndRefusesUnknownEndpoints) {
  std::string body = harness::form({{"token", kToken}, {"version", "3.5.1"}});
  // The last part of the path picks the endpoint, so a folder in front of it and a query behind it
  // change nothing. The same body goes to all five paths, which leaves the path as the only cause
  // of a different answer.
  EXPECT_EQ(s.raw("/api_check_version.php", body).text, "3.5.1");
  EXPECT_EQ(s.raw("/games/tarvex/api_check_version.php", body).text, "3.5.1");
  EXPECT_EQ(s.raw("/api_check_version.php?ignored=1", body).text, "3.5.1");
  EXPECT_EQ(s.raw("/api_drop_tables.php", body).status, 404);
  // One letter beyond a known name must give 404. This catches a route that matches
  // "api_check_version.php" as a prefix and lets whatever follows it pass.
  EXPECT_EQ(s.raw("/api_check_version.phpx", body).status, 404);
  // The endpoint is there, only not for GET.
  auto get = s.client->Get("/api_check_version.php");
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
  // The 405 also holds below a base path, while an unknown name gets 404 for GET as it does for
  // POST. The two statuses tell a wrong method from a wrong name.
  EXPECT_EQ(s.client->Get("/games/api_check_version.php")->status, 405);
  EXPECT_EQ(s.client->Get("/api_nothing.php")->status, 404);
}

// Asks 18 endpoints with four bad tokens and then with an empty body, 90 requests in all. The
// avatar check is not in the table, since the avatar test posts it without a token. A new endpoint
// that needs the token belongs here with the refusal its caller expects.
TEST_F(Tarvex, EveryEndpointRefusesAnUnknownOrMalformedTokenAsTheClientReadsIt) {
  // "-1" where the client's branch treats it as a server error, "0" elsewhere.
  const std::pair<const char*, const char*> expected[] = {
      {"api_check_version.php", "0"},     {"api_get_scoreboard_amount.php", "-1"},
      {"api_get_scoreboard.php", "-1"},   {"api_get_achievements.php", "-1"},
      {"api_get_ini.php", "-1"},          {"api_get_stats.php", "-1"},
      {"api_account_login.php", "-1"},    {"api_account_signup.php", "-1"},
      {"api_submit_highscore.php", "-1"}, {"api_get_time_scoreboard.php", "-1"},
      {"api_chat_get.php", "0"},          {"api_get_profile.php", "-1"},
      {"api_upload_ini.php", "0"},        {"api_upload_profile.php", "0"},
      {"api_submit_stat.php", "0"},       {"api_account_logout.php", "0"},
      {"api_submit_ach.php", "0"},        {"api_chat_submit.php", "0"},
  };
  for (const auto& [endpoint, refusal] : expected) {
    // Four ways to be wrong: well formed but not registered, the real token with its hex digits in
    // capitals, empty, and malformed. The second one shows that tokens are compared with their
    // case, unlike user names.
    for (const char* token : {"t_00000000000ff", "t_0123456789ABC", "", "x"}) {
      EXPECT_EQ(s.call(endpoint, {{"table", "1"}, {"user", "ann"}}, token), refusal)
          << endpoint << " with token '" << token << "'";
    }
    // An empty body decodes to a form with no pairs and is not a decoding error, so this takes the
    // path of a missing token rather than that of a broken body.
    EXPECT_EQ(s.raw(std::string("/") + endpoint, "").text, refusal) << endpoint << " no body";
  }
}

TEST_F(Tarvex, BadBodiesGetTheRefusalNeverACrash) {
  // Three of these bodies carry the right token, so their refusal comes from the form itself: a
  // repeated key, a broken escape and empty pairs at the end. The others have no "=" at all, or a
  // key made of bytes that cannot be one. Text and status are both checked, because the client
  // reads the text and a proxy or log sees the 400.
  for (const char* body : {"token", "token=t_0123456789abc&token=t_0123456789abc", "token=t_0123456789abc&a=%zz",
                           "token=t_0123456789abc&&", "\xff\xfe=1"}) {
    auto a = s.raw("/api_get_stats.php", body);
    EXPECT_EQ(a.text, "-1") << body;
    EXPECT_EQ(a.status, 400) << body;
  }
  // Over the field limit (a 65-character user field): refused before any
  // handler, with the reply the endpoint gives bad input, not the server-error "-1".
  EXPECT_EQ(guest_submit(std::string(65, 'a'), "1"), "0");
  // Length limits apply per field: 17 characters are too many for a table although a user name may
  // be longer. The scoreboard's answer to bad input is "-1", where the submission above gives "0".
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", std::string(17, '1')}}), "-1");
  // A field the endpoint does not use is bounded as well. The answer here is "0", while the
  // undecodable bodies above got "-1" from this same endpoint, so the two refusals must stay
  // apart.
  EXPECT_EQ(s.call("api_get_stats.php", {{"whatever", std::string(1025, 'x')}}), "0");
  // A service that still answers afterwards.
  EXPECT_EQ(s.call("api_check_version.php", {{"version", "1"}}), "3.5.1");
}

TEST_F(Tarvex, OversizeBodyGetsTheEndpointsRefusal) {
  // The token is valid and comes first, so only the size, about 300 KiB, can be the reason for the
  // refusal. Even a 413 must carry the text of the endpoint that was asked: "-1" for the board and
  // "0" for the upload.
  std::string huge = "token=" + kToken + "&str=" + std::string(300 * 1024, 'a');
  auto a = s.raw("/api_get_scoreboard.php", huge);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.text, "-1");
  a = s.raw("/api_upload_ini.php", huge);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.text, "0");
  // A large but allowed form body (an INI chunk of 21 long lines) is read whole.
  std::string chunk = "[big]";
  // Adds 21 lines with 2048-character values, roughly 43 KB once form-encoded, which is far above
  // the single-field limit of the test before and far below the 300 KiB refused above.
  for (int i = 0; i < 21; ++i) chunk += "^^k" + std::to_string(i) + "=" + std::string(2048, 'v');
  EXPECT_EQ(s.call("api_upload_ini.php", {{"str", chunk}}), "1");
  // k20 is the last line of the chunk. Finding it with its full 2048 characters shows that the
  // body was neither cut at the end nor shortened inside a value.
  EXPECT_NE(s.call("api_get_ini.php", {}).find("k20=" + std::string(2048, 'v')), std::string::npos);
}

// --- version and statistics -------------------------------------------------

TEST_F(Tarvex, VersionCheckAnswersTheCurrentVersionAndCountsPlays) {
  EXPECT_EQ(s.call("api_check_version.php", {{"version", "3.5.1"}}), "3.5.1");
  // The posted version does not affect the answer: a client that sends "1.0" is told "3.5.1" and
  // makes the comparison itself. Both checks count as plays, which is where the 2 below comes
  // from.
  EXPECT_EQ(s.call("api_check_version.php", {{"version", "1.0"}}), "3.5.1");
  // A play is counted without the check waiting for it; a score is waited
  // for, and the store writes in order, so both counts are in once it is.
  EXPECT_EQ(guest_submit("ann", "5"), "1");
  std::string stats = s.call("api_get_stats.php", {});
  // rfind with position 0 can match only at the very start, so this is a prefix test, used the
  // same way all through these tests. The "|" after the 2 is part of the prefix, so a count of 20
  // would not pass.
  EXPECT_EQ(stats.rfind("playCount:2|", 0), 0u) << stats;
}

TEST_F(Tarvex, StatisticsReplyCarriesDateTimePlayersAndCustomFigures) {
  std::string ann = account("Ann");
  guest_submit("zed", "5");
  // Figure 4 is sent twice, 12 and then 13, and only 13 may show at the end: a later value
  // replaces the earlier one and is not added to it. Negative and fractional values are accepted.
  EXPECT_EQ(s.call("api_submit_stat.php", {{"stat", "4"}, {"val", "12"}}), "1");
  EXPECT_EQ(s.call("api_submit_stat.php", {{"stat", "1"}, {"val", "-2.5"}}), "1");
  EXPECT_EQ(s.call("api_submit_stat.php", {{"stat", "4"}, {"val", "13"}}), "1");
  // Text, an empty value and exponent notation are refused. They all aim at figure 2, which is not
  // set anywhere else, so if one got through an extra custom2 entry would break the exact
  // comparison at the end.
  for (const char* bad : {"x", "", "1e3"}) EXPECT_EQ(s.call("api_submit_stat.php", {{"stat", "2"}, {"val", bad}}), "0");
  EXPECT_EQ(s.call("api_submit_stat.php", {{"stat", "0"}, {"val", "1"}}), "0");
  admin([](auto& st, auto& out, auto& err) { return tarvexd::admin::stats_set(st, kToken, "9", "100", out, err); });

  std::string stats = s.call("api_get_stats.php", {});
  auto entries = split(stats, "|");
  ASSERT_GE(entries.size(), 2u) << stats;
  // Nobody has called the version check in this test, so the count is 0 although there was a
  // sign-up, a login and a submission: those do not count as plays.
  EXPECT_EQ(entries[0], "playCount:0");
  ASSERT_EQ(entries[1].rfind("dateTime:", 0), 0u);
  // Skips the nine characters of "dateTime:". The time has to parse in the server's own format and
  // lie within five seconds of now, which leaves room for a slow run.
  auto t = tarvexd::parse_server_time(entries[1].substr(9));
  ASSERT_TRUE(t) << entries[1];
  EXPECT_NEAR(static_cast<double>(*t), static_cast<double>(tarvexd::now_seconds()), 5);
  // Collected in a set because the order of the remaining entries is not part of what is tested.
  // Equality still catches an entry too many as well as a missing one. The guest "zed" is listed
  // as playing beside the account "Ann".
  std::set<std::string> rest(entries.begin() + 2, entries.end());
  EXPECT_EQ(rest,
            (std::set<std::string>{"userPlaying:Ann", "userPlaying:zed", "custom1:-2.5", "custom4:13", "custom9:100"}))
      << stats;
}

// --- high-score tables -------------------------------------------------------

TEST_F(Tarvex, TablesAreCreatedByTheFirstSubmissionAndListedByOneDigit) {
  EXPECT_EQ(s.call("api_get_scoreboard_amount.php", {}), "0");
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "1"}}), "0");
  // Table 2 is made before table 1, yet the last reply is "1_2_": the list goes by number and not
  // by age. Both digits carry a trailing "_", so the client can count tables by separators.
  EXPECT_EQ(guest_submit("ann", "10", "2", "2"), "1");
  EXPECT_EQ(s.call("api_get_scoreboard_amount.php", {}), "2_");
  EXPECT_EQ(guest_submit("ann", "10", "2", "1"), "1");
  EXPECT_EQ(s.call("api_get_scoreboard_amount.php", {}), "1_2_");
}

TEST_F(Tarvex, TableReplyListsRecordsBestFirstInTheClientsFormat) {
  // Submitted in neither rising nor falling order, so 70, 60, 50 in the reply can only come from
  // sorting. The fourth submission must leave the number of records at three.
  guest_submit("ann", "50");
  guest_submit("bob", "70");
  guest_submit("cyd", "60");
  guest_submit("ann", "40");  // type 2: worse than ann's best, dropped
  std::string reply = s.call("api_get_scoreboard.php", {{"table", "1"}});
  auto recs = split(reply, "|");
  ASSERT_EQ(recs.size(), 3u) << reply;
  const char* users[] = {"bob", "cyd", "ann"};
  const char* scores[] = {"70", "60", "50"};
  // Names cannot contain "_", so the first underscore ends the name and the second ends the score.
  // The date part allows one or two digits for the day, and regex_match requires the whole record
  // to fit, with nothing left over.
  std::regex record(R"(([A-Za-z0-9]+)_(-?[0-9.]+)_([A-Z][a-z]{2} \d{1,2}, \d{4} \d\d:\d\d:\d\d))");
  for (int i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(recs[i], m, record)) << recs[i];
    EXPECT_EQ(m[1], users[i]);
    EXPECT_EQ(m[2], scores[i]);
    EXPECT_TRUE(tarvexd::parse_server_time(m[3].str()));
  }
}

TEST_F(Tarvex, SubmissionTypesKeepEveryBestOrLatest) {
  struct Case {
    const char* type;
    const char* table;
    const char* want;  // users and scores only
  } cases[] = {{"1", "1", "ann_30 ann_20 ann_10 "}, {"2", "2", "ann_30 "}, {"3", "3", "ann_20 "}};
  // Each type gets a table of its own, so the cases cannot mix. The scores go in as 10, 30, 20 so
  // that the best and the latest differ: type 1 keeps all three, type 2 ends with 30 and type 3
  // with 20. With a rising order, types 2 and 3 would look the same.
  for (const auto& c : cases) {
    for (const char* score : {"10", "30", "20"}) ASSERT_EQ(guest_submit("ann", score, c.type, c.table), "1");
    std::string got;
    // Cutting at the last "_" removes the time, which changes from run to run: "ann_30_" followed
    // by a date becomes "ann_30".
    for (const auto& r : split(s.call("api_get_scoreboard.php", {{"table", c.table}}), "|"))
      got += r.substr(0, r.rfind('_')) + " ";
    EXPECT_EQ(got, c.want) << "type " << c.type;
  }
}

TEST_F(Tarvex, AscendingTableFromTheAdminRanksLowestFirst) {
  // The direction has to be set before the first submission here, since a table that a submission
  // creates ranks highest first. In this table 12.5 beats 20, so the same "keep the best" rule
  // drops the larger number.
  admin([](auto& st, auto& out, auto& err) { return tarvexd::admin::table_create(st, kToken, "5", "asc", out, err); });
  guest_submit("slow", "90", "2", "5");
  guest_submit("fast", "12.5", "2", "5");
  guest_submit("fast", "20", "2", "5");  // worse in this table
  auto recs = split(s.call("api_get_scoreboard.php", {{"table", "5"}}), "|");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].rfind("fast_12.5_", 0), 0u) << recs[0];
  EXPECT_EQ(recs[1].rfind("slow_90_", 0), 0u) << recs[1];
}

TEST_F(Tarvex, TableReplyStopsAtOneHundredRecords) {
  // Scores 0 to 104 come from 105 different users under type 1, so nothing is merged or dropped on
  // the way in. The reply keeps the best hundred, 104 down to 5, and leaves out the scores 0 to 4.
  for (int i = 0; i < 105; ++i) ASSERT_EQ(guest_submit(numbered("u", i), std::to_string(i), "1"), "1");
  auto recs = split(s.call("api_get_scoreboard.php", {{"table", "1"}}), "|");
  ASSERT_EQ(recs.size(), 100u);
  EXPECT_EQ(recs.front().rfind("u104_104_", 0), 0u);
  EXPECT_EQ(recs.back().rfind("u5_5_", 0), 0u);
}

TEST_F(Tarvex, SubmissionRefusals) {
  // Dora's account gives the cases below a registered name to clash with and a real checksum to
  // misuse. Each case spoils one thing in a submission that would otherwise pass, and the second
  // member names it in the failure message.
  std::string dora = account("Dora");
  struct Case {
    Pairs pairs;
    const char* why;
  } cases[] = {
      {{{"table", "10"}, {"user", "ann"}, {"score", "1"}, {"type", "2"}, {"checksum", "guest"}}, "table 10"},
      {{{"table", "0"}, {"user", "ann"}, {"score", "1"}, {"type", "2"}, {"checksum", "guest"}}, "table 0"},
      {{{"table", "1"}, {"user", "ann"}, {"score", "1"}, {"type", "4"}, {"checksum", "guest"}}, "type 4"},
      {{{"table", "1"}, {"user", "ann"}, {"score", "lots"}, {"type", "2"}, {"checksum", "guest"}}, "score"},
      {{{"table", "1"}, {"user", "an_n"}, {"score", "1"}, {"type", "2"}, {"checksum", "guest"}}, "name"},
      {{{"table", "1"}, {"user", "ann"}, {"score", "1"}, {"type", "2"}}, "no checksum"},
      {{{"table", "1"}, {"user", "dora"}, {"score", "1"}, {"type", "2"}, {"checksum", "guest"}},
       "guest using a registered name"},
      {{{"table", "1"}, {"user", "DORA"}, {"score", "1"}, {"type", "2"}, {"checksum", "guest"}},
       "guest using a registered name in capitals"},
      {{{"table", "1"}, {"user", "dora"}, {"score", "1"}, {"type", "2"}, {"checksum", dora + "0"}}, "wrong checksum"},
      {{{"table", "1"}, {"user", "ann"}, {"score", "1"}, {"type", "2"}, {"checksum", dora}}, "another user's checksum"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call("api_submit_highscore.php", c.pairs), "0") << c.why;
  // Submissions create tables, so an empty list shows that each refusal came before the table was
  // made and not merely before the row was written.
  EXPECT_EQ(s.call("api_get_scoreboard_amount.php", {}), "0");  // nothing got in
  // A table number out of range or not numeric gives "-1" when reading, though the same mistake
  // gives "0" when submitting. The client reads the two endpoints differently, so the replies are
  // not interchangeable.
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "10"}}), "-1");
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "x"}}), "-1");

  // The account's own checksum works, and the record carries the account's spelling.
  EXPECT_EQ(s.call("api_submit_highscore.php",
                   {{"table", "1"}, {"user", "dora"}, {"score", "7"}, {"type", "2"}, {"checksum", dora}}),
            "1");
  // The submission said "dora" and the board shows "Dora": the name on the record comes from the
  // account and not from the request.
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "1"}}).rfind("Dora_7_", 0), 0u);

  // Once the account holds a record, a guest under its name is still refused,
  // whether the guest's score would beat it or not, and under every rule.
  for (const char* type : {"1", "2", "3"})
    for (const char* score : {"3", "70"}) {
      // Sent through raw(), because call() returns only the text and the 403 matters here as well.
      // The scores 3 and 70 lie below and above the account's 7, and with three types that makes
      // six refusals.
      auto a = s.raw("/api_submit_highscore.php", harness::form({{"token", kToken},
                                                                 {"table", "1"},
                                                                 {"user", "Dora"},
                                                                 {"score", score},
                                                                 {"type", type},
                                                                 {"checksum", "guest"}}));
      EXPECT_EQ(a.status, 403) << "type " << type << " score " << score;
      EXPECT_EQ(a.text, "0") << "type " << type << " score " << score;
    }
  EXPECT_EQ(split(s.call("api_get_scoreboard.php", {{"table", "1"}}), "|").size(), 1u);
}

TEST_F(Tarvex, TimeLimitedTableHonoursTheWindow) {
  guest_submit("ann", "5");
  guest_submit("bob", "9");
  // Read after both submissions, so a window of a minute either side holds them both even if the
  // clock ticks over between the calls.
  int64_t now = tarvexd::now_seconds();
  auto window = [&](const std::string& from, const std::string& to) {
    return s.call("api_get_time_scoreboard.php", {{"table", "1"}, {"from", from}, {"to", to}});
  };
  std::string all = window(tarvexd::format_server_time(now - 60), tarvexd::format_server_time(now + 60));
  EXPECT_EQ(split(all, "|").size(), 2u) << all;
  EXPECT_EQ(all.rfind("bob_9_", 0), 0u);
  // Compared byte for byte with the reply for the two-minute window. Nothing is written between
  // the two reads, so any difference would come from how empty bounds are treated.
  EXPECT_EQ(window("", ""), all);  // empty bounds are open
  EXPECT_EQ(window(tarvexd::format_server_time(now + 3600), ""), "0");
  EXPECT_EQ(window("", tarvexd::format_server_time(now - 3600)), "0");
  // A window whose end lies before its start is valid and simply empty, "0". Only a bound that
  // cannot be parsed, as on the next line, or a table out of range is an error, "-1".
  EXPECT_EQ(window(tarvexd::format_server_time(now + 60), tarvexd::format_server_time(now - 60)), "0");
  EXPECT_EQ(window("yesterday", ""), "-1");
  EXPECT_EQ(s.call("api_get_time_scoreboard.php", {{"table", "12"}, {"from", ""}, {"to", ""}}), "-1");
}

// --- accounts ----------------------------------------------------------------

TEST_F(Tarvex, SignUpReplies) {
  // Posts the full set of fields with the unused ones empty. The last check in this test leaves
  // those fields out and gets "0", so an empty field and an absent field are different things to
  // the service.
  auto signup_with = [&](const std::string& user, const std::string& pw, const std::string& first = "") {
    return s.call(
        "api_account_signup.php",
        {{"user", user}, {"password", pw}, {"firstname", first}, {"lastname", ""}, {"email", ""}, {"website", ""}});
  };
  EXPECT_EQ(signup_with("Bob1", "pw"), "1");
  EXPECT_EQ(signup_with("bob1", "other"), "2");  // names are one account whatever the case
  // The longest name allowed is 24 characters and 25 is refused; at the short end "ab" is refused,
  // while three-letter names pass in other tests. "carl" is tried twice below because a refused
  // sign-up does not take the name.
  EXPECT_EQ(signup_with(std::string(24, 'c'), "pw"), "1");
  EXPECT_EQ(signup_with(std::string(25, 'c'), "pw"), "0");
  EXPECT_EQ(signup_with("ab", "pw"), "0");
  EXPECT_EQ(signup_with("bo_b", "pw"), "0");
  EXPECT_EQ(signup_with("carl", ""), "0");
  EXPECT_EQ(signup_with("carl", "pw", "Carl\n[system]"), "0");  // would forge profile lines
  EXPECT_EQ(signup_with("defaultAvatar", "pw"), "2");           // the default picture's name
  EXPECT_EQ(s.call("api_account_signup.php", {{"user", "dan"}, {"password", "pw"}}), "0");
}

TEST_F(Tarvex, LoginRepliesAndFreshChecksums) {
  signup("Bob1", "pw one");
  std::string r1 = s.call("api_account_login.php", {{"user", "bob1"}, {"password", "pw one"}});
  std::string r2 = s.call("api_account_login.php", {{"user", "BOB1"}, {"password", "pw one"}});
  // The name comes back as it was spelled at sign-up, whatever case the login used, followed by 64
  // lowercase hex digits. The inequality below shows that each login gets its own checksum, so a
  // player can be logged in twice.
  std::regex ok(R"(Bob1\|\|\|[0-9a-f]{64})");
  EXPECT_TRUE(std::regex_match(r1, ok)) << r1;
  EXPECT_TRUE(std::regex_match(r2, ok)) << r2;
  EXPECT_NE(r1, r2);
  EXPECT_EQ(s.call("api_account_login.php", {{"user", "bob1"}, {"password", "pw two"}}), "2");
  // An unknown name gets the same "2" as a wrong password, and so does a name that could not
  // exist, such as "bo b". Only an empty field is treated as bad input and answered "0".
  EXPECT_EQ(s.call("api_account_login.php", {{"user", "nobody"}, {"password", "pw"}}), "2");
  EXPECT_EQ(s.call("api_account_login.php", {{"user", "bob1"}, {"password", ""}}), "0");
  EXPECT_EQ(s.call("api_account_login.php", {{"user", ""}, {"password", "pw"}}), "0");
  EXPECT_EQ(s.call("api_account_login.php", {{"user", "bo b"}, {"password", "pw"}}), "2");
}

TEST_F(Tarvex, RepeatedFailedLoginsAreSlowedForThatAccountOnly) {
  signup("Vic", "right");
  signup("Wes", "right");
  // Five wrong passwords are checked freely and the sixth falls into the wait, but both are
  // answered with the text "2". The text alone cannot tell them apart; the tests on a held clock
  // look at the status as well.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.call("api_account_login.php", {{"user", "vic"}, {"password", "wrong"}}), "2");
  // Inside the wait even the right password is not looked at.
  EXPECT_EQ(s.call("api_account_login.php", {{"user", "vic"}, {"password", "right"}}), "2");
  // Wes logs in from the same address as the failed attempts on Vic, so the wait belongs to the
  // account and address together and not to the address as a whole.
  EXPECT_NE(s.call("api_account_login.php", {{"user", "wes"}, {"password", "right"}}).find("|||"), std::string::npos);
}

TEST_F(Tarvex, LogoutNeedsTheChecksumAndEndsOnlyThatLogin) {
  // c1 and c2 are two live logins of one account. Submissions use type 1, under which each
  // accepted score is kept, so "1" or "0" depends only on whether the checksum still holds.
  std::string c1 = account("Eve");
  std::string r = s.call("api_account_login.php", {{"user", "eve"}, {"password", "secret pw"}});
  std::string c2 = r.substr(r.find("|||") + 3);
  auto submit = [&](const std::string& c) {
    return s.call("api_submit_highscore.php",
                  {{"table", "1"}, {"user", "eve"}, {"score", "1"}, {"type", "1"}, {"checksum", c}});
  };
  EXPECT_EQ(s.call("api_account_logout.php", {{"user", "eve"}}), "0");  // as the client posts it
  // Run straight after the logout without a checksum, to show that the refused logout ended
  // nothing. Only the logout that names c1 ends it, and c2 goes on working.
  EXPECT_EQ(submit(c1), "1");
  EXPECT_EQ(s.call("api_account_logout.php", {{"user", "eve"}, {"checksum", c1}}), "1");
  EXPECT_EQ(submit(c1), "0");
  EXPECT_EQ(submit(c2), "1");
  EXPECT_EQ(s.call("api_account_logout.php", {{"user", ""}}), "0");
}

TEST_F(Tarvex, NoSecretIsStoredInTheClear) {
  std::string checksum = account("Sam", "hunter2 long password");
  s.call("api_check_version.php", {{"version", "3.5.1"}});
  std::string bytes = s.store.all_bytes();
  // Every search for a missing string succeeds in an empty buffer, so the test would prove nothing
  // if no bytes were read. The last check, for the argon2id prefix, serves the same end: it shows
  // that the account's password record is among the bytes searched.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find(checksum), std::string::npos);
  EXPECT_EQ(bytes.find(kToken), std::string::npos);
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
}

// The login flood of one address on the service's own clock, held still so
// that no wait ends by itself: each check holds a place in the count while it
// runs, so exactly the free ones are checked however many arrive at once, and
// the owner at another address is not slowed at all.
TEST(TarvexLogins, ParallelWrongLoginsCheckOnlyTheFreeOnesAndTheOwnerGetsInFromElsewhere) {
  // Atomic because service threads read it through the clock callback while the test advances it.
  // It is declared before the server so that it is destroyed after it; the callback holds a
  // reference to it.
  std::atomic<int64_t> now{1'000'000};
  auto o = tarvexd::EmbeddedOptions();
  o.threads = 16;
  o.signups_per_address_hour = 0;
  o.clock = [&now] { return now.load(); };
  harness::Server s(o);
  ASSERT_EQ(s.call("api_account_signup.php", {{"user", "Vic"},
                                              {"password", "right"},
                                              {"firstname", ""},
                                              {"lastname", ""},
                                              {"email", ""},
                                              {"website", ""}}),
            "1");
  // Each attempt opens its own connection from the given loopback address, since the service
  // counts failures by where they come from. The status is returned too, because "2" is the text
  // both for a wrong password and for a wait.
  auto login = [&](const char* from, const char* password) {
    harness::Conn c(s.svc->port(), from);
    c.send(harness::post_request("/api_account_login.php",
                                 harness::form({{"token", kToken}, {"user", "vic"}, {"password", password}})));
    return c.answer();
  };
  constexpr int kGuesses = 48;
  std::atomic<int> checked{0}, slowed{0}, other{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuesses; ++i)
    guessers.emplace_back([&] {
      auto a = login("127.0.0.1", "wrong");
      // 200 with "2" means that the password was looked at and was wrong; 429 means that it was
      // not looked at. A broken connection gives status -1 and lands in "other", which must stay 0
      // so that the two counts add up to 48.
      if (a.status == 200 && a.text == "2")
        ++checked;
      else if (a.status == 429)
        ++slowed;  // "2" inside the wait, "-1" while the address has its hashing share
      else
        ++other;
    });
  for (auto& t : guessers) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(slowed, kGuesses - 5);

  // Guessing on: the waits double (1 s, then 2 s, then 4 s), one check after each.
  struct Step {
    int advance_s;
    const char* from;
    const char* password;
    int status;
    const char* text;
  } steps[] = {
      {0, "127.0.0.1", "wrong", 429, "2"},   {1, "127.0.0.1", "wrong", 200, "2"},
      {0, "127.0.0.1", "wrong", 429, "2"},   {1, "127.0.0.1", "wrong", 429, "2"},
      {1, "127.0.0.1", "wrong", 200, "2"},   {3, "127.0.0.1", "right", 429, "2"},  // inside the wait: not looked at
      {0, "127.0.0.2", "right", 200, "Vic"},  // the owner elsewhere gets in at once
      {1, "127.0.0.1", "right", 200, "Vic"},  // after it, the right password clears the count
      {0, "127.0.0.1", "wrong", 200, "2"},
  };
  // Time runs 0, 1, 1, 2, 3, 6, 6, 7, 7. The check at 1 fails and starts a 2 s wait, so 2 is too
  // early and 3 is free. That failure starts a 4 s wait, so 6 is refused and 7 gets in. Success
  // clears the count, which is why the wrong password that follows at 7 is checked at once.
  for (const auto& st : steps) {
    now += st.advance_s;
    auto a = login(st.from, st.password);
    EXPECT_EQ(a.status, st.status) << st.from << " " << st.password << " at +" << now - 1'000'000;
    // Only the beginning is compared, because a successful reply goes on with "|||" and a checksum
    // that differs each time.
    EXPECT_EQ(a.text.substr(0, std::string(st.text).size()), st.text) << a.text;
  }
}

// Right passwords sent at once from one address all get in: a failure is
// counted only once its check has failed, so the first ones do not put the
// others inside a wait.
TEST(TarvexLogins, ParallelRightPasswordsFromOneAddressAllGetIn) {
  auto o = tarvexd::EmbeddedOptions();
  o.threads = 16;
  o.signups_per_address_hour = 0;
  // Hashing slots and workers both match the twelve players, so no login is turned away for lack
  // of a share. The memory figure is 2048 times what the harness uses by default; the harness
  // fills it in only when it is unset, so this one stands.
  o.hashes_per_address = 12;
  o.worker_threads = 12;
  o.pwhash_mem = 16 << 20;  // checks long enough to overlap
  o.clock = [] { return int64_t{1'000'000}; };
  harness::Server s(o);
  ASSERT_EQ(s.call("api_account_signup.php", {{"user", "Vic"},
                                              {"password", "right"},
                                              {"firstname", ""},
                                              {"lastname", ""},
                                              {"email", ""},
                                              {"website", ""}}),
            "1");
  // All sent before any is answered, so every check is in flight at once.
  std::vector<harness::Conn> players;
  // Growing the vector moves connections already in it. Conn's move constructor sets the old
  // descriptor to -1, so destroying the moved-from object does not close a socket still in use.
  for (int i = 0; i < 12; ++i) players.emplace_back(s.svc->port(), "127.0.0.1");
  for (auto& c : players)
    c.send(harness::post_request("/api_account_login.php",
                                 harness::form({{"token", kToken}, {"user", "vic"}, {"password", "right"}})));
  int in = 0;
  // Answers are read only after all twelve requests are on their way. Reading inside the sending
  // loop would run the checks one after another, and the test would no longer show that they can
  // overlap.
  for (auto& c : players) in += c.answer().text.rfind("Vic|||", 0) == 0;
  EXPECT_EQ(in, 12);
}

// Behind a trusted reverse proxy the client is the address the proxy
// forwards; anyone else's X-Forwarded-For is not believed.
TEST(TarvexProxy, LimitsPerClientGoByTheForwardedAddressOfATrustedProxyOnly) {
  auto o = tarvexd::EmbeddedOptions();
  o.trusted_proxies = {"127.0.0.2"};
  // The cap lies below the twelve connections held open at the end of this test, so that part
  // fails if the proxy's own address is counted.
  o.max_connections_per_address = 8;
  o.signups_per_address_hour = 0;
  harness::Server s(o);
  ASSERT_EQ(s.call("api_account_signup.php", {{"user", "vic"},
                                              {"password", "right"},
                                              {"firstname", ""},
                                              {"lastname", ""},
                                              {"email", ""},
                                              {"website", ""}}),
            "1");
  // An empty "forwarded" leaves the header out altogether, which stands for the proxy speaking for
  // itself.
  auto login = [&](const char* from, const std::string& forwarded, const char* password) {
    harness::Conn c(s.svc->port(), from);
    c.send(harness::post_request("/api_account_login.php",
                                 harness::form({{"token", kToken}, {"user", "vic"}, {"password", password}}),
                                 forwarded.empty() ? "" : "X-Forwarded-For: " + forwarded + "\r\n"));
    return c.answer();
  };
  // The header lists two addresses and the failures must be counted under the last one. The next
  // two checks show it: that address alone is slowed, and a header that lists it first with
  // another behind it gets in.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("127.0.0.2", "198.51.100.1, 203.0.113.7", "wrong").status, 200);
  EXPECT_EQ(login("127.0.0.2", "203.0.113.7", "right").status, 429);  // the guesser, as the proxy names it
  EXPECT_NE(login("127.0.0.2", "203.0.113.7, 203.0.113.8", "right").text.find("|||"), std::string::npos);
  EXPECT_NE(login("127.0.0.2", "", "right").text.find("|||"), std::string::npos);  // the proxy itself

  // A client that is not the proxy cannot pick the address it is counted under.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("127.0.0.1", "203.0.113.9", "wrong").status, 200);
  // Five failures were sent under one forwarded address, and this login claims another. It is
  // slowed all the same, because a sender that is not a listed proxy is counted by its own
  // connection address.
  EXPECT_EQ(login("127.0.0.1", "203.0.113.10", "right").status, 429);

  // Nor does the proxy's own address count against the cap per address.
  std::vector<harness::Conn> held;
  for (int i = 0; i < 12; ++i) {
    // The connections stay in the vector, open, until the test ends, so the twelfth answer arrives
    // while eleven others are still held.
    held.emplace_back(s.svc->port(), "127.0.0.2");
    held.back().send(harness::post_request("/api_check_version.php", "token=" + kToken + "&version=1"));
    EXPECT_EQ(held.back().answer().text, "3.5.1") << i;
  }
}

TEST(TarvexSignUps, AreLimitedPerAddressPerHour) {
  auto o = tarvexd::EmbeddedOptions();
  o.signups_per_address_hour = 2;
  harness::Server s(o);
  // The address a sign-up is counted under is that of the connection, so each call opens one from
  // the address it is given. The shared client of the harness has only one address to speak from.
  auto signup = [&](const char* from, const std::string& user) {
    harness::Conn c(s.svc->port(), from);
    c.send(harness::post_request("/api_account_signup.php", harness::form({{"token", kToken},
                                                                           {"user", user},
                                                                           {"password", "pw"},
                                                                           {"firstname", ""},
                                                                           {"lastname", ""},
                                                                           {"email", ""},
                                                                           {"website", ""}})));
    return c.answer().text;
  };
  EXPECT_EQ(signup("127.0.0.1", "ann"), "1");
  EXPECT_EQ(signup("127.0.0.1", "ann"), "2");  // taken: not counted
  // The second sign-up that counts. If the refused duplicate before it had been counted, this
  // would be the third and would get the limit's answer.
  EXPECT_EQ(signup("127.0.0.1", "bob"), "1");
  // Being over the limit gives "-1", not the "0" of a bad field. The same name then passes from
  // another address, so the name was not the reason.
  EXPECT_EQ(signup("127.0.0.1", "cyd"), "-1");
  EXPECT_EQ(signup("127.0.0.2", "cyd"), "1");
}

TEST_F(Tarvex, ALoginHoldsOnlyInTheGameItWasMadeIn) {
  std::string c = account("Ann");
  std::string second = "t_00000000000aa";
  admin([&](auto& st, auto& out, auto& err) { return tarvexd::admin::game_create(st, "second", second, out, err); });
  // The checksum is the valid one from the first game each time and only the token changes, so a
  // refusal can come only from the pairing of the two.
  auto submit = [&](const std::string& token) {
    return s.call("api_submit_highscore.php",
                  {{"table", "1"}, {"user", "ann"}, {"score", "5"}, {"type", "1"}, {"checksum", c}}, token);
  };
  EXPECT_EQ(submit(second), "0");
  EXPECT_EQ(s.call("api_get_profile.php", {{"user", "ann"}, {"checksum", c}}, second), "0");
  EXPECT_EQ(s.call("api_submit_ach.php", {{"user", "ann"}, {"id", "1"}, {"checksum", c}}, second), "0");
  EXPECT_EQ(s.call("api_account_logout.php", {{"user", "ann"}, {"checksum", c}}, second), "0");
  // Placed after the logout that was sent with the second game's token: it shows that this logout
  // was refused and did not end the first game's login either.
  EXPECT_EQ(submit(kToken), "1");  // and it still holds where it was made
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "1"}}, second), "0");
}

// The boards show only names, so a guest's row under a name that becomes an
// account's would read as the account's own: sign-up drops such rows.
TEST_F(Tarvex, GuestScoresUnderANameNeverBecomeTheAccountsOwn) {
  // Guest rows in two tables and under two rules, 2 and 1, so the clean-up has to reach more than
  // one board. Bob's row stays in the list to show that only the name signed up is affected.
  ASSERT_EQ(guest_submit("ann", "1000000", "2", "1"), "1");
  ASSERT_EQ(guest_submit("ann", "999", "1", "2"), "1");
  ASSERT_EQ(guest_submit("bob", "50", "2", "1"), "1");
  std::string c = account("Ann");
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "1"}}).find("1000000"), std::string::npos);
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "2"}}), "0");
  // "Keep the best" compares with the account's own rows only.
  ASSERT_EQ(s.call("api_submit_highscore.php",
                   {{"table", "1"}, {"user", "ann"}, {"score", "7"}, {"type", "2"}, {"checksum", c}}),
            "1");
  // If the guest's 1000000 still took part in the comparison, Ann's 7 would be dropped as worse
  // and only Bob would be listed. Two records show that it was compared with the account's rows
  // alone.
  auto recs = split(s.call("api_get_scoreboard.php", {{"table", "1"}}), "|");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].rfind("bob_50_", 0), 0u) << recs[0];
  EXPECT_EQ(recs[1].rfind("Ann_7_", 0), 0u) << recs[1];
}

TEST_F(Tarvex, NumbersWithLeadingZerosAreRefusedForTypesAndIds) {
  std::string c = account("Ann");
  // Achievement 1 exists and the checksum below is valid, so "01" would be accepted if ids were
  // compared as numbers. Without this line the refusal could just as well mean an unknown id.
  admin([](auto& st, auto& out, auto& err) { return tarvexd::admin::achievement_add(st, kToken, "1", "A", out, err); });
  struct Case {
    const char* endpoint;
    Pairs pairs;
  } cases[] = {
      {"api_submit_highscore.php", {{"table", "1"}, {"user", "ann"}, {"score", "1"}, {"type", "02"}, {"checksum", c}}},
      {"api_submit_highscore.php", {{"table", "01"}, {"user", "ann"}, {"score", "1"}, {"type", "2"}, {"checksum", c}}},
      {"api_submit_ach.php", {{"user", "ann"}, {"id", "01"}, {"checksum", c}}},
      {"api_submit_stat.php", {{"stat", "04"}, {"val", "1"}}},
      {"api_chat_submit.php", {{"user", "ann"}, {"text", "hi"}, {"room", "05"}, {"checksum", c}}},
  };
  for (const auto& k : cases) EXPECT_EQ(s.call(k.endpoint, k.pairs), "0") << k.endpoint << " " << k.pairs[1].second;
  // The part after "$" lists what the user has reached, and it is empty. Together with the missing
  // custom4 this shows that the refusals wrote nothing, not merely that they answered "0".
  EXPECT_EQ(s.call("api_get_achievements.php", {{"user", "ann"}}), "1_A|$");  // nothing was marked
  EXPECT_EQ(s.call("api_get_stats.php", {}).find("custom4"), std::string::npos);
}

// --- avatars -----------------------------------------------------------------

TEST_F(Tarvex, AvatarsAreCheckedAndServedAsPng) {
  // The default picture is there in a new store, before any account or upload exists. That is also
  // why sign-up treats its name as taken.
  auto def = s.client->Get("/avatars/defaultAvatar.png");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->status, 200);
  EXPECT_EQ(def->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(tarvexd::valid_avatar_png(def->body, nullptr));

  signup("Ann");
  // The user is sent both in the query and in the form, and there is no token. An account without
  // a picture, an unknown name and a name that cannot exist all give "0".
  auto check = [&](const std::string& user) {
    return s.raw("/api_check_avatar.php?user=" + user, harness::form({{"user", user}})).text;
  };
  EXPECT_EQ(check("Ann"), "0");
  EXPECT_EQ(check("nobody"), "0");
  EXPECT_EQ(check("../etc"), "0");

  // Three by three pixels with four bytes each makes the 36 bytes, all set to 90.
  std::string png = tarvexd::encode_png_rgba(3, 3, std::vector<uint8_t>(36, 90));
  std::string file = s.dir.file("ann.png");
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The admin
  // command on the next line needs the complete file.
  std::ofstream(file, std::ios::binary) << png;
  admin([&](auto& st, auto& out, auto& err) { return tarvexd::admin::avatar_set(st, "ANN", file, out, err); });
  EXPECT_EQ(check("Ann"), "ann");  // the name the client files the picture under
  auto got = s.client->Get("/avatars/ann.png");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  // The picture is served byte for byte as it was stored. The name in the path is matched whatever
  // its case, and a base path in front is allowed, as it is for the endpoints.
  EXPECT_EQ(got->body, png);
  EXPECT_EQ(s.client->Get("/some/base/avatars/Ann.png")->body, png);
  EXPECT_EQ(s.client->Get("/avatars/nobody.png")->status, 404);
  EXPECT_EQ(s.client->Get("/avatars/..%2Ftarvexd.db.png")->status, 404);
}

// --- achievements ------------------------------------------------------------

TEST_F(Tarvex, AchievementListsAndSubmissions) {
  EXPECT_EQ(s.call("api_get_achievements.php", {}), "0");
  admin([](auto& st, auto& out, auto& err) {
    // The higher id is added first, so the order "1, 2" in the reply comes from sorting by id. The
    // wrapper sees only the exit code of the second command; the exact list checked below covers
    // the first.
    tarvexd::admin::achievement_add(st, kToken, "2", "Top_Gun", out, err);
    return tarvexd::admin::achievement_add(st, kToken, "1", "First Pop", out, err);
  });
  // Only the first "_" of an entry separates the id from the title, as "2_Top_Gun" shows. "$" ends
  // the game's list and the user's own ids follow it.
  EXPECT_EQ(s.call("api_get_achievements.php", {}), "1_First Pop|2_Top_Gun|$");
  std::string c = account("Ann");
  EXPECT_EQ(s.call("api_get_achievements.php", {{"user", "ann"}}), "1_First Pop|2_Top_Gun|$");

  auto submit = [&](const std::string& id, const std::string& checksum) {
    return s.call("api_submit_ach.php", {{"user", "ann"}, {"id", id}, {"checksum", checksum}});
  };
  EXPECT_EQ(submit("2", c), "1");
  // Sending the same achievement again succeeds and changes nothing: the id shows once after "$"
  // further down. A client may therefore repeat a post whose answer it lost.
  EXPECT_EQ(submit("2", c), "1");
  EXPECT_EQ(submit("7", c), "0");  // not one of the game's
  EXPECT_EQ(submit("0", c), "0");
  EXPECT_EQ(submit("1", "guest"), "0");
  EXPECT_EQ(submit("1", c + "x"), "0");
  EXPECT_EQ(s.call("api_get_achievements.php", {{"user", "ann"}}), "1_First Pop|2_Top_Gun|$2|");
  EXPECT_EQ(submit("1", c), "1");
  // Id 1 was reached after id 2 and still comes first, so the user's list goes by id and not by
  // time. An unknown user gets the same reply as one who has reached nothing.
  EXPECT_EQ(s.call("api_get_achievements.php", {{"user", "Ann"}}), "1_First Pop|2_Top_Gun|$1|2|");
  EXPECT_EQ(s.call("api_get_achievements.php", {{"user", "nobody"}}), "1_First Pop|2_Top_Gun|$");
}

// --- shared INI and profile --------------------------------------------------

TEST_F(Tarvex, SharedIniChunksMergeIntoTheDocument) {
  EXPECT_EQ(s.call("api_get_ini.php", {}), "0");
  // "^^" stands for a line break inside the posted chunk. Section and key names are folded to
  // lowercase, so the next upload, with "[scores]" and "best", changes this very entry while
  // "name" stays as it was.
  EXPECT_EQ(s.call("api_upload_ini.php", {{"str", "[Scores]^^Best=10^^Name=Ann & Bob^^"}}), "1");
  EXPECT_EQ(s.call("api_upload_ini.php", {{"str", "[scores]^^best=12^^[other]^^a=1^^"}}), "1");
  // A line break inside a value would add a line the client reads as a key.
  EXPECT_EQ(s.call("api_upload_ini.php", {{"str", "[scores]^^name=x\nevil=1^^"}}), "1");
  // Best is the newer 12, and the name is still the one from the first upload: the value with a
  // line break was dropped although its chunk was answered "1". Sections are in sorted order,
  // since [other] came later and stands first.
  EXPECT_EQ(s.call("api_get_ini.php", {}), "[other]\na=1\n[scores]\nbest=12\nname=Ann & Bob\n");
  EXPECT_EQ(s.call("api_upload_ini.php", {}), "0");
}

// The client keeps a local copy of at most 1 MiB: a write that would make the
// document larger is refused, so every document stored can be read back.
TEST_F(Tarvex, SharedIniDocumentStopsAtTheSizeTheClientKeeps) {
  const std::string value(2000, 'v');
  int stored = 0;
  std::string answer;
  // The reply is assigned inside the condition, so the loop stops at the first refusal and keeps
  // it for the check below. At about 2006 bytes a line and 20 lines a chunk, 26 chunks fit under 1
  // MiB and the 27th does not, well before the bound of 40.
  for (int chunk = 0; chunk < 40 && (answer = s.call("api_upload_ini.php", {{"str",
                                                                             [&] {
                                                                               std::string str = "[s]^^";
                                                                               // chunk * 20 + i gives each line a key of its own. A
                                                                               // repeated key would replace its old value and the
                                                                               // document would not grow.
                                                                               for (int i = 0; i < 20; ++i)
                                                                                 str += numbered("k", chunk * 20 + i) +
                                                                                        "=" + value + "^^";
                                                                               return str;
                                                                             }()}})) == "1";
       ++chunk)
    stored += 20;
  EXPECT_EQ(answer, "0");  // refused whole at the chunk that would pass the limit
  std::string doc = s.call("api_get_ini.php", {});
  EXPECT_LE(doc.size(), size_t{1} << 20);
  // The lower bound is one refused chunk under the limit, counted generously as 21 lines of 2010
  // bytes. A service that refused much too early would pass the upper bound and fail here.
  EXPECT_GT(doc.size(), (size_t{1} << 20) - 21 * 2010);
  // One line for each accepted key and one for the section heading. A partly applied last chunk
  // would make the number of lines larger than the accepted chunks explain.
  EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), stored + 1);
  // Still room for a small change to what is there.
  EXPECT_EQ(s.call("api_upload_ini.php", {{"str", "[s]^^k0=small^^"}}), "1");
}

TEST_F(Tarvex, ProfileNeedsTheChecksumAndHoldsItsThreeKindsOfSection) {
  std::string c = account("Pat");
  EXPECT_EQ(s.call("api_get_profile.php", {{"user", "pat"}}), "0");  // the refresh posts no checksum
  EXPECT_EQ(s.call("api_get_profile.php", {{"user", "pat"}, {"checksum", "guest"}}), "0");

  std::string other = "t_00000000000ff";
  // One upload with four sections: the game's own, the profile, the system section and another
  // game's. It is answered "1" although only part of it is used, so a client does not learn from
  // the reply which lines were dropped.
  std::string chunk = "[" + kToken +
                      "]^^Level=5^^[profile]^^firstname=Zed^^email=evil@x^^day=31^^"
                      "[system]^^join=never^^[" +
                      other + "]^^stolen=1^^";
  EXPECT_EQ(s.call("api_upload_profile.php", {{"user", "pat"}, {"str", chunk}, {"checksum", c}}), "1");
  EXPECT_EQ(s.call("api_upload_profile.php", {{"user", "pat"}, {"str", chunk}}), "0");

  std::string doc = s.call("api_get_profile.php", {{"user", "pat"}, {"checksum", c}});
  // What must remain: the first name and day from the upload, the last name and email from
  // sign-up, and real times in [system] instead of "never". The whole document has to match, so an
  // extra line anywhere fails the test.
  std::regex shape(
      "\\[profile\\]\nfirstname=Zed\nlastname=Lee\nemail=ann@example.org\nday=31\n"
      "\\[system\\]\njoin=[A-Z][a-z]{2} \\d{1,2}, \\d{4} \\d\\d:\\d\\d:\\d\\d\n"
      "last=[A-Z][a-z]{2} \\d{1,2}, \\d{4} \\d\\d:\\d\\d:\\d\\d\n"
      "\\[" +
      kToken + "\\]\nlevel=5\n");
  EXPECT_TRUE(std::regex_match(doc, shape)) << doc;
  EXPECT_EQ(doc.find(other), std::string::npos);
}

TEST_F(Tarvex, ProfileShowsOnlyTheRequestingGamesSection) {
  std::string c = account("Pat");
  std::string second = "t_00000000000aa";
  admin([&](auto& st, auto& out, auto& err) { return tarvexd::admin::game_create(st, "second", second, out, err); });
  s.call("api_upload_profile.php", {{"user", "pat"}, {"str", "[" + kToken + "]^^mine=1"}, {"checksum", c}});
  // The account is one for all games but a login is not, so Pat logs in again with the second
  // game's token to get a checksum that holds there.
  std::string r = s.call("api_account_login.php", {{"user", "pat"}, {"password", "secret pw"}}, second);
  std::string c2 = r.substr(r.find("|||") + 3);
  std::string doc = s.call("api_get_profile.php", {{"user", "pat"}, {"checksum", c2}}, second);
  EXPECT_EQ(doc.find(kToken), std::string::npos) << doc;
  EXPECT_EQ(doc.find("mine"), std::string::npos) << doc;
  // The personal section is shared between games, which shows that the searches above looked at a
  // real document and not at a refusal.
  EXPECT_NE(doc.find("[profile]"), std::string::npos);
}

// --- chat --------------------------------------------------------------------

TEST_F(Tarvex, ChatRoomsPostAndFetch) {
  std::string c = account("Ann");
  auto post = [&](const std::string& room, const std::string& text, const std::string& checksum) {
    return s.call("api_chat_submit.php", {{"user", "ann"}, {"text", text}, {"room", room}, {"checksum", checksum}});
  };
  auto fetch = [&](const std::string& room, const std::string& limiter = "") {
    return s.call("api_chat_get.php", {{"limiter", limiter}, {"room", room}});
  };
  EXPECT_EQ(fetch("5"), "0");
  // Rooms run from 1 to 999 without leading zeros; 999 itself is used further down. Posting and
  // reading apply the same rule and give the same "0".
  for (const char* room : {"0", "1000", "01", "x", ""}) {
    EXPECT_EQ(post(room, "hi", c), "0") << room;
    EXPECT_EQ(fetch(room), "0") << room;
  }
  EXPECT_EQ(post("5", "hi", "guest"), "0");
  EXPECT_EQ(post("5", "", c), "0");
  EXPECT_EQ(post("5", std::string(257, 'x'), c), "0");
  // Checked after the refused posts: none of them, guest, empty or too long, may have left a line
  // in the room.
  EXPECT_EQ(fetch("5"), "0");

  for (int i = 1; i <= 35; ++i) ASSERT_EQ(post("5", numbered("line ", i), c), "1");
  EXPECT_EQ(post("999", "far room", c), "1");
  std::string reply = fetch("5");
  auto chunks = split(reply, "|||");
  ASSERT_EQ(chunks.size(), 30u);
  // The room number ends a record without a separator, and split drops such a tail. The added
  // "%%%" makes it the fourth field.
  auto fields = split(chunks[0] + "%%%", "%%%");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], "Ann");
  EXPECT_TRUE(tarvexd::parse_server_time(fields[1])) << fields[1];
  EXPECT_EQ(fields[2], "line 35");  // newest first
  EXPECT_EQ(fields[3], "5");
  EXPECT_NE(chunks[29].find("%%%line 6%%%"), std::string::npos);

  // The client sends slot 1's time: nothing newer, so "0"; an older limiter
  // or one it cannot read brings the lines.
  EXPECT_EQ(fetch("5", fields[1]), "0");
  int64_t t = *tarvexd::parse_server_time(fields[1]);
  EXPECT_EQ(fetch("5", tarvexd::format_server_time(t - 1)), reply);
  EXPECT_EQ(fetch("5", "garbage"), reply);
  EXPECT_EQ(split(fetch("999"), "|||").size(), 1u);
}

TEST_F(Tarvex, ChatLinesCannotBreakTheReply) {
  std::string c = account("Ann");
  // Holds both separators of the reply, and also "&", "=" and a single "%", which have a meaning
  // only in the form encoding and must come through unchanged.
  std::string text = "a|||b%%%c & d=e 100%";
  ASSERT_EQ(s.call("api_chat_submit.php", {{"user", "ann"}, {"text", text}, {"room", "1"}, {"checksum", c}}), "1");
  std::string reply = s.call("api_chat_get.php", {{"limiter", ""}, {"room", "1"}});
  auto chunks = split(reply, "|||");
  // A "|||" kept inside the text would make two chunks here. In the same way a kept "%%%" would
  // leave more than the room number after the three cuts below.
  ASSERT_EQ(chunks.size(), 1u) << reply;
  // Split as the client does: first "%%%" three times, the rest is the room.
  std::string rest = chunks[0];
  std::vector<std::string> f;
  for (int i = 0; i < 3; ++i) {
    size_t p = rest.find("%%%");
    ASSERT_NE(p, std::string::npos);
    f.push_back(rest.substr(0, p));
    rest = rest.substr(p + 3);
  }
  EXPECT_EQ(f[0], "Ann");
  EXPECT_EQ(rest, "1");
  EXPECT_NE(f[2].find("& d=e 100%"), std::string::npos) << f[2];
}

// --- many clients ------------------------------------------------------------

TEST_F(Tarvex, ParallelSubmissionsAreAllKept) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Eight threads with twelve submissions each make 96, just under the hundred records a reply can
  // hold, so the board itself can show that none was lost. Raising either number past that would
  // need another way to count.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread has a client and so a connection of its own. Sharing the fixture's client
      // would not put the submissions on separate connections.
      httplib::Client c("127.0.0.1", s.svc->port());
      for (int i = 0; i < 12; ++i) {
        auto a = harness::post(c, "/api_submit_highscore.php",
                               harness::form({{"token", kToken},
                                              {"table", "1"},
                                              {"user", numbered("p", t)},
                                              {"score", std::to_string(i)},
                                              {"type", "1"},
                                              {"checksum", "guest"}}));
        if (a.text == "1") ++ok;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 96);
  EXPECT_EQ(split(s.call("api_get_scoreboard.php", {{"table", "1"}}), "|").size(), 96u);
}

// Gives a plain descriptor that the caller has to close, or -1 when connecting fails. Nothing is
// sent, which is just what the idle connections below need.
int connect_raw(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(TarvexLoad, IdleAndSlowClientsDoNotStarveOthers) {
  // Few threads and more silent connections than threads: the service must
  // shed the idle ones rather than leave the real client waiting for ever.
  harness::Server s(/*threads=*/8, /*keep_alive_s=*/1);
  // Twenty-four connections that never send a byte, against eight threads. If each one held a
  // thread until it spoke, none would be left for the requests below.
  std::vector<int> idle;
  for (int i = 0; i < 24; ++i) idle.push_back(connect_raw(s.svc->port()));
  // A slow client trickles its request line.
  std::atomic<bool> done{false};
  std::thread slow([&] {
    int fd = connect_raw(s.svc->port());
    const char* req = "POST /api_get_stats.php HTTP/1.1\r\nHost: x\r\n";
    // One byte every 150 ms stretches the 43 bytes over about six seconds, and the blank line that
    // would end the headers is not among them, so the request stays unfinished. The flag ends the
    // loop early once the real client is done.
    for (const char* p = req; *p && !done; ++p) {
      // MSG_NOSIGNAL makes a send on a connection the service has closed return an error. Without
      // it SIGPIPE would end the whole test process, and being cut off is an expected outcome
      // here.
      if (send(fd, p, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    close(fd);
  });
  httplib::Client c("127.0.0.1", s.svc->port());
  c.set_connection_timeout(30, 0);
  c.set_read_timeout(30, 0);
  for (int i = 0; i < 5; ++i) {
    auto a = harness::post(c, "/api_check_version.php", harness::form({{"token", kToken}, {"version", "3.5.1"}}));
    EXPECT_EQ(a.text, "3.5.1") << "request " << i;
  }
  done = true;
  slow.join();
  for (int fd : idle)
    if (fd >= 0) close(fd);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Write limits, health and metrics.

struct Posted {
  int status;
  std::string text;
};

// Submits as a guest under type 1, over a new connection from the given address. Type 1 keeps each
// score, so an accepted submission is a write each time and takes from the budget.
Posted submit_from(harness::Server& s, const char* from, const std::string& token, const std::string& user) {
  harness::Conn c(s.svc->port(), from);
  c.send(harness::post_request(
      "/api_submit_highscore.php",
      harness::form(
          {{"token", token}, {"table", "1"}, {"user", user}, {"score", "5"}, {"type", "1"}, {"checksum", "guest"}})));
  auto a = c.answer();
  return {a.status, a.text};
}

TEST(TarvexWriteLimits, AClientOverItsBudgetIsRefusedAndOthersAreNot) {
  struct Case {
    const char* name;
    // A rate of 0 leaves that limit off, so each case tests one limit alone. The first spends the
    // budget from one address and shows another unaffected; the second spends it from three
    // addresses and finds the token refused wherever it comes from.
    double per_token, per_address;
    // Who submits, in order, and whether each is taken.
    std::vector<std::pair<const char*, bool>> steps;
  } cases[] = {
      {"per address",
       0,
       1,
       {{"127.0.0.1", true}, {"127.0.0.1", true}, {"127.0.0.1", true}, {"127.0.0.1", false}, {"127.0.0.2", true}}},
      {"per token",
       1,
       0,
       {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", true}, {"127.0.0.4", false}, {"127.0.0.1", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvexd::EmbeddedOptions o;
    // A budget of three at once, refilled far slower than the test runs.
    o.write_rate_per_token = c.per_token / 1000;
    o.write_burst_per_token = 3;
    o.write_rate_per_address = c.per_address / 1000;
    o.write_burst_per_address = 3;
    harness::Server s(o);
    int n = 0;
    // Each step uses a new user name, so a refusal cannot have to do with an earlier row. The
    // first three are taken from the burst of 3, and in so short a run the fourth finds nothing
    // refilled.
    for (auto [from, taken] : c.steps) {
      Posted p = submit_from(s, from, kToken, numbered("u", n++));
      EXPECT_EQ(p.status, taken ? 200 : 429) << from;
      EXPECT_EQ(p.text, taken ? "1" : "-1") << from;  // the refusal the client reads
    }
    // Reads are never limited, and another game's token has its own budget.
    EXPECT_NE(s.call("api_get_scoreboard.php", {{"table", "1"}}), "-1");
    if (c.per_token > 0) {
      std::string other = "t_00000000000bb";
      auto st = tarvexd::store::open_store(s.db(), {true, 1});
      std::string err;
      // The game is added through a second store handle while the service runs, and its token is
      // accepted on the next line without a restart.
      ASSERT_TRUE(tarvexd::ensure_game(*st, "other", other, &err)) << err;
      EXPECT_EQ(submit_from(s, "127.0.0.5", other, "zed").text, "1");
    }
  }
}

// One metric's value from the Prometheus text, or -1.
double metric(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  // The space after the series name is part of the comparison, so a longer name that starts the
  // same way does not match, nor does the same name with labels. Labels must be written exactly as
  // the service prints them. A series that is absent gives -1, which fails the checks for zero or
  // more.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, series.size() + 1, series + " ") == 0) return std::stod(line.substr(series.size() + 1));
  return -1;
}

// One request spoken by hand, so the answer's head can be read whole: (head, body).
std::pair<std::string, std::string> exchange(int port, const std::string& request) {
  // Conn::answer keeps only status and body, so the headers are read here directly from its
  // descriptor. If the connection ends or ten seconds pass first, whatever came is returned as the
  // head, with an empty body, so that it shows in the failure message.
  harness::Conn c(port);
  c.send(request);
  std::string in;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = in.substr(0, end), lower = head;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t at = lower.find("\r\ncontent-length:");
      // 17 is the length of "\r\ncontent-length:". The position is found in the lowercase copy and
      // used on the original, which works because lowering the case does not change any offset.
      size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
      if (in.size() >= end + 4 + length) return {head, in.substr(end + 4, length)};
    }
    pollfd p{c.fd, POLLIN, 0};
    // The short poll brings the loop back to its deadline check every 100 ms instead of blocking
    // in recv on a silent connection.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  return {in, ""};
}

std::string gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits tells zlib to expect a gzip header and trailer; with the plain
  // value it would expect its own format and reject the data.
  inflateInit2(&z, 16 + MAX_WBITS);
  // The output has a fixed room of 1 MiB and is then cut to the number of bytes actually produced.
  // A larger asset would come out short and fail the comparison with the plain copy.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The board pages: not framed, not sniffed, no referrer, assets kept by
// version, and compressed for a browser that takes gzip.
TEST_F(Tarvex, BoardPagesCarryTheirSafetyHeadersAndCompress) {
  ASSERT_EQ(guest_submit("ann", "10"), "1");
  httplib::Client web("127.0.0.1", s.svc->port());
  auto page = web.Get("/board/hookpop/1");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page->body.find("<meta name=\"description\""), std::string::npos);
  EXPECT_NE(page->body.find("rel=\"icon\""), std::string::npos);

  std::smatch m;
  // The stylesheet's link is taken from the page itself, because its version part depends on the
  // content. 31536000 seconds is 365 days, which suits a name that changes with the file; the same
  // file under version 0 is served too, but must be checked again each time.
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("href=\"(/static/board\\.css\\?v=[0-9a-f]+)\"")));
  auto css = web.Get(m[1].str());
  ASSERT_TRUE(css);
  EXPECT_NE(css->get_header_value("Cache-Control").find("max-age=31536000"), std::string::npos);
  EXPECT_EQ(css->get_header_value("X-Content-Type-Options"), "nosniff");
  auto stale = web.Get("/static/board.css?v=0");
  EXPECT_EQ(stale->get_header_value("Cache-Control"), "no-cache");  // not the current name: checked each time
  auto icon = web.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");

  // Gzip for a client that takes it, the same bytes once inflated.
  auto [head, body] =
      exchange(s.svc->port(), "GET " + m[1].str() + " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip, br\r\n\r\n");
  EXPECT_NE(head.find("Content-Encoding: gzip"), std::string::npos) << head;
  EXPECT_NE(head.find("Vary: Accept-Encoding"), std::string::npos) << head;
  EXPECT_LT(body.size(), css->body.size());
  // The smaller size shows that compression took place, and the inflated bytes show that nothing
  // else changed.
  EXPECT_EQ(gunzip(body), css->body);
  auto [plain_head, plain] =
      exchange(s.svc->port(), "GET " + m[1].str() + " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip;q=0\r\n\r\n");
  // "gzip;q=0" names gzip only to decline it. A service that just searched the header for the word
  // would compress here.
  EXPECT_EQ(plain_head.find("Content-Encoding"), std::string::npos) << plain_head;
  EXPECT_EQ(plain, css->body);
}

// A database file deleted or replaced under a serving tarvexd: its writes
// would go to a file nobody will see again, so they are refused, and the
// health check fails (saying only that) so that a balancer stops sending them.
TEST(TarvexHealth, ADeletedOrReplacedDatabaseFileRefusesWritesAndFailsHealth) {
  if (teststore::postgres()) GTEST_SKIP() << "a file store's fault";
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    harness::Server s;
    auto submit = [&](const char* user) {
      return s.call("api_submit_highscore.php",
                    {{"table", "1"}, {"user", user}, {"score", "5"}, {"type", "2"}, {"checksum", "guest"}});
    };
    // A write that succeeds first, so the later refusals can only come from what happens to the
    // file in between.
    ASSERT_EQ(submit("ann"), "1");
    const std::string db = s.db();
    if (replace) {
      // The copy is renamed over the original, so the path still exists with the same content but
      // is a different file. A check that only asked whether the path exists would not notice.
      std::filesystem::copy_file(db, db + ".copy");
      std::filesystem::rename(db + ".copy", db);
    } else {
      for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db + end);
    }
    // Two writes, since the refusal has to last and not just report the change once.
    for (const char* user : {"bob", "cyd"}) EXPECT_EQ(submit(user), "-1");
    auto h = s.client->Get("/healthz");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 503);
    EXPECT_EQ(h->body, "not ok\n");  // the cause, with its path, goes to the log only
  }
}

TEST_F(Tarvex, HealthAndMetricsAreServedForScrapers) {
  auto h = s.client->Get("/healthz");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "ok\n");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(guest_submit(numbered("m", i), "7"), "1");
  EXPECT_EQ(s.call("api_get_scoreboard.php", {{"table", "x"}}), "-1");  // a 400
  s.raw("/api_nothing.php", "");                                        // a 404
  // A guest's presence stamp goes to the writer after the answer, unwaited:
  // the figures are read once the writer has taken what was queued.
  auto m = s.client->Get("/metrics");
  // Waits up to 200 times 10 ms, about two seconds, for the queue to drain. The test on m guards
  // the call, because a failed request would have no body to read.
  for (int i = 0; i < 200 && m && metric(m->body, "tarvexd_store_queue_depth") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m = s.client->Get("/metrics");
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  EXPECT_NE(m->get_header_value("Content-Type").find("text/plain; version=0.0.4"), std::string::npos);
  const std::string& t = m->body;
  EXPECT_EQ(metric(t, R"(tarvexd_requests_total{endpoint="api_submit_highscore.php",status="200"})"), 3);
  EXPECT_EQ(metric(t, R"(tarvexd_requests_total{endpoint="api_get_scoreboard.php",status="400"})"), 1);
  // Unknown paths share the one label "other", so made-up names do not add new series to the
  // metrics.
  EXPECT_EQ(metric(t, R"(tarvexd_requests_total{endpoint="other",status="404"})"), 1);
  EXPECT_EQ(metric(t, R"(tarvexd_requests_total{endpoint="healthz",status="200"})"), 1);
  EXPECT_EQ(metric(t, R"(tarvexd_request_duration_seconds_count{endpoint="api_submit_highscore.php"})"), 3);
  EXPECT_EQ(metric(t, R"(tarvexd_request_duration_seconds_bucket{endpoint="api_submit_highscore.php",le="+Inf"})"), 3);
  EXPECT_GT(metric(t, R"(tarvexd_request_duration_seconds_sum{endpoint="api_submit_highscore.php"})"), 0);
  // Buckets only grow towards +Inf.
  double last = 0;
  // Each bucket also counts what fell into the smaller ones, so the values may stay level or rise
  // but not drop. Starting from 0 also catches a missing series, which metric() reports as -1.
  // "%g" has to print the bounds just as the service does.
  for (double le : tarvexd::ops::Metrics::kBuckets) {
    char series[160];
    std::snprintf(series, sizeof series,
                  R"(tarvexd_request_duration_seconds_bucket{endpoint="api_submit_highscore.php",le="%g"})", le);
    double v = metric(t, series);
    ASSERT_GE(v, last) << series;
    last = v;
  }
  EXPECT_GE(metric(t, R"(tarvexd_store_operations_total{op="write"})"), 3);
  EXPECT_GT(metric(t, R"(tarvexd_store_seconds_total{op="write"})"), 0);
  EXPECT_EQ(metric(t, "tarvexd_store_queue_depth"), 0);
  // The connection asking for the metrics is open itself, so the figure is at least 1.
  EXPECT_GE(metric(t, "tarvexd_open_connections"), 1);
  // A limit that has refused nothing must still be listed with 0; if it were left out, metric()
  // would give -1.
  EXPECT_EQ(metric(t, R"(tarvexd_writes_limited_total{limit="address"})"), 0);
  // Every sample line belongs to a declared family.
  std::istringstream in(t);
  std::set<std::string> families;
  for (std::string line; std::getline(in, line);) {
    // "# TYPE " is seven characters long and the family name runs to the next space. Names are
    // gathered in the same pass that checks the samples, so a family has to be declared before its
    // first sample.
    if (line.rfind("# TYPE ", 0) == 0) families.insert(line.substr(7, line.find(' ', 7) - 7));
    if (line.empty() || line[0] == '#') continue;
    std::string name = line.substr(0, line.find_first_of("{ "));
    // A histogram declares one name but writes samples ending in _bucket, _sum and _count. The
    // ending is cut only when the full name is not declared itself, so a plain counter whose name
    // ends in "_count" keeps it.
    for (const char* suffix : {"_bucket", "_sum", "_count"})
      if (!families.count(name) && name.size() > strlen(suffix) &&
          name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
        name.resize(name.size() - strlen(suffix));
    EXPECT_TRUE(families.count(name)) << line;
  }
}

}  // namespace

namespace {

// Table reads are answered from a kept reply on SQLite; every kind of write
// that changes a board must show in the next read all the same.
TEST_F(Tarvex, ABoardReadRightAfterEachKindOfWriteShowsIt) {
  auto board = [&](const char* table = "1") { return s.call("api_get_scoreboard.php", {{"table", table}}); };
  EXPECT_EQ(board(), "0");
  // The second read can be answered from the kept reply, so an empty board is kept too. The
  // submission that follows has to replace it.
  EXPECT_EQ(board(), "0");
  ASSERT_EQ(guest_submit("Gus", "10"), "1");
  EXPECT_NE(board().find("Gus_10_"), std::string::npos);
  ASSERT_EQ(guest_submit("Gus", "25"), "1");
  EXPECT_NE(board().find("Gus_25_"), std::string::npos) << "a better best replaces the kept reply";
  ASSERT_EQ(guest_submit("Gus", "5"), "1");
  // 5 is worse than 25 under type 2, so the board must still show 25 after a write that was
  // accepted but changed nothing.
  EXPECT_NE(board().find("Gus_25_"), std::string::npos);
  ASSERT_EQ(guest_submit("Ida", "7", "1", "2"), "1");
  EXPECT_EQ(board("2").substr(0, 5), "Ida_7") << "a table made by its first submission";
  EXPECT_NE(board().find("Gus_25_"), std::string::npos) << "another table's write leaves this one";
  // A sign-up under the guest's name takes the guest's rows off every board.
  signup("gus");
  EXPECT_EQ(board().find("Gus_"), std::string::npos) << board();
  signup("ida");
  EXPECT_EQ(board("2"), "0");
}

}  // namespace

// Another process holding the SQLite file's write lock (BEGIN IMMEDIATE, as
// a backup or the sqlite3 shell does) for as long as the test says.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    // The first pipe tells the parent that the lock is held, the second tells the child to let it
    // go. The lock lives in a forked child, so to the service it is the lock of a different
    // process.
    int held[2], done[2];
    if (pipe(held) != 0 || pipe(done) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      char c = 0;
      bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      c = ok ? 'y' : 'n';
      if (write(held[1], &c, 1) != 1) _exit(1);
      // The child waits here with the transaction open until the parent writes its byte. Only then
      // does it commit, which gives up the lock.
      if (read(done[0], &c, 1) < 0) _exit(1);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      // _exit skips the exit handlers and the unflushed output buffers that the child copied from
      // the test process, so neither takes effect twice.
      _exit(0);
    }
    // The parent gives up its copy of the writing end. Should the child end without a word, the
    // read below then returns 0 and the constructor throws instead of waiting for ever.
    close(held[1]);
    close(done[0]);
    release_fd_ = done[1];
    char c = 0;
    // Blocks until the child reports, so once the constructor returns the lock is held and the
    // test needs no sleep.
    if (read(held[0], &c, 1) != 1 || c != 'y') throw std::runtime_error("the lock holder could not lock");
    close(held[0]);
  }
  void release() {
    // Makes a second call harmless: the first one sets pid_ to 0, and the destructor calls this
    // again after a test has released the lock itself.
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(release_fd_, &c, 1) != 1) std::abort();
    close(release_fd_);
    int status = 0;
    // Returns only when the child has committed, closed the database and ended, so the lock is
    // free once release() is back. It also collects the child's exit status.
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  ~LockHolder() { release(); }

 private:
  // Above 0 while a child is holding the lock, 0 once it has been released.
  pid_t pid_ = 0;
  int release_fd_ = -1;
};

// The game's built-in service is sized for one player: with each kind of work
// it does under way (a login's hashing, a score's write, a board read, a
// time-window read) it adds at most 12 threads to the game's process, and
// takes every one of them away when it stops.
int threads_in_process() {
  int n = 0;
  // Linux lists one entry per thread of the process in this folder.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(TarvexOnePlayer, TheBuiltInServiceAddsAtMostTwelveThreads) {
  if (teststore::postgres()) GTEST_SKIP() << "the game's service keeps a file store";
  // Taken before the service starts, so threads the test process already has are not charged to
  // it. Only differences from this number are compared.
  const int before = threads_in_process();
  {
    // Passes default options instead of using the harness's own constructor, which would ask for
    // 16 threads. The harness still sets the path, the game and the cheapest hashing.
    harness::Server s{tarvexd::EmbeddedOptions{}};
    const auto call = [&](const std::string& endpoint, harness::Pairs p) { return s.call(endpoint, std::move(p)); };
    ASSERT_EQ(call("api_account_signup.php", {{"user", "ann"},
                                              {"password", "secret pw"},
                                              {"firstname", "Ann"},
                                              {"lastname", "Lee"},
                                              {"email", "ann@example.org"},
                                              {"website", ""}}),
              "1");
    EXPECT_NE(call("api_account_login.php", {{"user", "ann"}, {"password", "secret pw"}}).find("|||"),
              std::string::npos);
    EXPECT_EQ(call("api_submit_highscore.php",
                   {{"table", "1"}, {"user", "bob"}, {"score", "5"}, {"type", "2"}, {"checksum", "guest"}}),
              "1");
    EXPECT_EQ(call("api_get_scoreboard.php", {{"table", "1"}}).rfind("bob_5_", 0), 0u);
    EXPECT_EQ(call("api_get_time_scoreboard.php", {{"table", "1"}, {"from", ""}, {"to", ""}}).rfind("bob_5_", 0), 0u);
    // Counted while the service is up and after each kind of work has run, so threads that start
    // only on first use are included. The closing brace below then stops the service before the
    // final count.
    EXPECT_LE(threads_in_process() - before, 12);
  }
  EXPECT_EQ(threads_in_process(), before) << "a thread outlived the service";
}

// The game's built-in service starts, and its start-up check answers, while
// another process holds the write lock; a score sent meanwhile is refused
// with "-1" (the client keeps it) and goes through once the lock is let go.
TEST(TarvexLocked, AWriteLockHeldElsewhereHoldsNoStartAndScoresGoThroughAfter) {
  if (teststore::postgres()) GTEST_SKIP() << "a file store's fault";
  harness::TempDir dir;
  tarvexd::EmbeddedOptions o;
  o.db_path = dir.file("tarvexd.db");
  o.games = {{"hookpop", harness::kToken}};
  ASSERT_TRUE(tarvexd::start_embedded(o));  // made, at the current schema, and stopped
  // Held before the second start, so opening the store, the start-up check and the version reply
  // all happen under another process's write lock.
  LockHolder lock(o.db_path);
  std::string err;
  auto svc = tarvexd::start_embedded(o, &err);
  ASSERT_TRUE(svc) << err;
  httplib::Client c("127.0.0.1", svc->port());
  // Leaves plenty of room for a score that waits on the lock before it is refused; a client giving
  // up first would read as "no reply" instead of "-1".
  c.set_read_timeout(30, 0);
  auto call = [&](const std::string& endpoint, harness::Pairs pairs) {
    pairs.insert(pairs.begin(), {"token", harness::kToken});
    return harness::post(c, "/" + endpoint, harness::form(pairs)).text;
  };
  EXPECT_EQ(call("api_check_version.php", {}), "3.5.1");
  const harness::Pairs score = {{"table", "1"}, {"user", "ann"}, {"score", "5"}, {"type", "2"}, {"checksum", "guest"}};
  EXPECT_EQ(call("api_submit_highscore.php", score), "-1");
  lock.release();
  // The very same score is sent again, as a client that kept it would do. It is accepted without
  // restarting the service, and the board then shows it.
  EXPECT_EQ(call("api_submit_highscore.php", score), "1");
  EXPECT_EQ(call("api_get_scoreboard.php", {{"table", "1"}}).substr(0, 6), "ann_5_");
}
