// tarvexd as a process: how a script starts and stops it, durability across
// SIGKILL, and the admin commands.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "harness.h"
#include "server/png.h"
#include "server/store/open.h"

using harness::Child;
using harness::kToken;
using harness::numbered;
using harness::run;

namespace {

// Low cost settings for password hashing, so that tests which sign up or log in spend little time
// on it.
const std::vector<std::string> kFastHash = {"--pwhash-ops", "1", "--pwhash-mem", "8192"};

// Builds the command line of a test server. Port 0 lets the system choose a free port, so servers
// can run side by side and the caller learns the number through ready_port. Tests start a server
// again on the same database with these arguments, so --create-game has to accept a game that is
// already there.
std::vector<std::string> serve_args(const std::string& db, std::vector<std::string> extra = {}) {
  // No write limits unless a test sets them: the tests write fast from one address.
  std::vector<std::string> a = {"serve",
                                "--listen",
                                "127.0.0.1:0",
                                "--db",
                                db,
                                "--create-game",
                                "hookpop:" + kToken,
                                "--write-rate-per-address",
                                "0",
                                "--write-rate-per-token",
                                "0"};
  a.insert(a.end(), kFastHash.begin(), kFastHash.end());
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Reads the ready line and returns the port.
int ready_port(Child& c) {
  std::string line = c.line();
  std::smatch m;
  // The whole line has to match, so extra text around the address is a failure too. The failure is
  // recorded without ending the test, since a fatal assertion cannot be used in a function that
  // returns a value; callers get -1 and check for it where they need the port.
  if (!std::regex_match(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) {
    ADD_FAILURE() << "ready line: '" << line << "'";
    return -1;
  }
  return std::stoi(m[1]);
}

TEST(Process, ServeAnnouncesItsPortAndStopsCleanlyOnSigterm) {
  harness::TempDir dir;
  teststore::Db db(dir.path);
  Child c(serve_args(db.location));
  int port = ready_port(c);
  ASSERT_GT(port, 0);
  httplib::Client cli("127.0.0.1", port);
  // This one call is also what counts as a play, which gives the "plays 1" looked for after the
  // server has gone.
  auto a = harness::post(cli, "/api_check_version.php", harness::form({{"token", kToken}, {"version", "3.5.1"}}));
  EXPECT_EQ(a.text, "3.5.1");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);

  // The database closed cleanly and the play it counted is there.
  auto [rc, out] = run({"game", "list", "--db", db.location});
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("hookpop\tplays 1"), std::string::npos) << out;
}

TEST(Process, RefusesABadListenAddressAndABusyPort) {
  harness::TempDir dir;
  teststore::Db db(dir.path), other(dir.path, "u.db");
  EXPECT_EQ(run({"serve", "--listen", "nowhere", "--db", db.location}).first, 2);
  Child first(serve_args(db.location));
  int port = ready_port(first);
  // The second server gets a database of its own, so the busy port is the one thing left that can
  // stop it.
  Child second({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--db", other.location});
  EXPECT_EQ(second.line(5000), "");  // never claims to be listening...
  // A process that has already exited keeps its exit code until it is waited for, so the signal
  // changes nothing in the expected case. If the server were wrongly still running, the signal
  // would end it and the code would not be that of a failed start.
  kill(second.pid, SIGTERM);
  EXPECT_EQ(second.wait(), 1);  // ...because it had already failed
}

// Exit codes: 2 for a bad command line, 1 for a failure, 0 for success; a
// --db that is neither a file path nor a PostgreSQL URL is a bad command line,
// never a SQLite file of that name.
TEST(Process, CommandLineFaultsExitWithTwo) {
  harness::TempDir dir;
  std::string file = dir.file("t.db");
  // In order: an unknown option, no command, a command without its action, a limit out of range, a
  // foreign URL scheme, a PostgreSQL URL with one slash missing, a scheme for SQLite that is not
  // accepted, and an empty location.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--bogus", "game", "list", "--db", file},
                                             {"--db", file},  // no command
                                             {"game", "--db", file},
                                             {"serve", "--table-limit", "0", "--db", file},
                                             {"game", "list", "--db", "mysql://x/y"},
                                             {"game", "list", "--db", "postgres:/bad"},
                                             {"serve", "--listen", "127.0.0.1:0", "--db", "sqlite://t.db"},
                                             {"game", "list", "--db", ""}}) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(run(args).first, 2) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists("mysql:")) << "a URL taken as a file name";
  EXPECT_FALSE(std::filesystem::exists("postgres:")) << "a URL taken as a file name";
  EXPECT_EQ(run({"--help"}).first, 0);
  EXPECT_EQ(run({"game", "list", "--db", file}).first, 0);
  // The path is well formed and fails when it is opened, so the code is 1 and not 2.
  EXPECT_EQ(run({"game", "list", "--db", dir.file("no/such/folder/t.db")}).first, 1);
}

// Every table row whose user name is PREFIX and a number, by that number.
std::set<int> stored_numbers_of(int port, const std::string& prefix) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(20, 0);
  std::string table =
      harness::post(cli, "/api_get_scoreboard.php", harness::form({{"token", kToken}, {"table", "1"}})).text;
  std::set<int> stored;
  // A record reads as user, score and further fields joined by "_" and closed by "|". With prefix
  // "u", a record starting "u12_12_" yields 12. The pattern is not tied to the start of a record,
  // so choose a prefix that no other user name in the table has right before its digits.
  std::regex rec(prefix + R"((\d+)_\d+_[^|]*\|)");
  for (std::sregex_iterator it(table.begin(), table.end(), rec), end; it != end; ++it)
    stored.insert(std::stoi((*it)[1]));
  return stored;
}
std::set<int> stored_numbers(int port) { return stored_numbers_of(port, "u"); }

TEST(Process, EverySubmissionAnsweredBeforeSigkillSurvivesIt) {
  // Many kills, each in the middle of a stream from enough clients that the
  // writer is batching; after each, every answered submission must be there.
  harness::TempDir dir;
  teststore::Db store(dir.path);
  std::string db = store.location;
  // Both the answered set and the counter live across all rounds. A number is therefore used once
  // in the whole test, and a submission answered in the first round is looked for again after each
  // later kill.
  std::set<int> answered;
  std::atomic<int> next{0};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The raised table limit lets one reply show every row. The rounds need at least 200, 250,
    // 300, 350, 400 and 450 answers, 1950 in all, and rows cut from a shorter reply would look
    // like lost ones.
    auto c = std::make_unique<Child>(serve_args(db, {"--table-limit", "10000"}));
    int port = ready_port(*c);
    ASSERT_GT(port, 0);
    std::set<int> stored = stored_numbers(port);
    for (int n : answered) ASSERT_TRUE(stored.count(n)) << "answered submission " << n << " lost";

    std::mutex m;
    size_t in_round = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 12; ++w)
      writers.emplace_back([&] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(5, 0);
        while (!stop) {
          int n = next++;
          auto a = harness::post(cli, "/api_submit_highscore.php",
                                 harness::form({{"token", kToken},
                                                {"table", "1"},
                                                {"user", numbered("u", n)},
                                                {"score", std::to_string(n)},
                                                {"type", "1"},
                                                {"checksum", "guest"}}));
          // A submission cut off here stays out of the answered set, because the client cannot
          // know whether it was stored.
          if (a.status == -1) break;  // the server is gone
          if (a.text == "1") {
            std::lock_guard lock(m);
            answered.insert(n);
            ++in_round;
          }
        }
      });
    // Kill it in the middle of the stream, once a fair number got through.
    while (true) {
      {
        // The inner block releases the lock before the sleep; held through it, the lock would keep
        // the writers from recording their answers.
        std::lock_guard lock(m);
        // The threshold grows from 200 in the first round to 450 in the sixth, so the kills fall
        // at different points of the stream.
        if (in_round >= 200u + 50u * static_cast<size_t>(round)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The kill comes before the stop flag. The other way round, the writers could finish first and
    // the signal would hit an idle server, which proves nothing about writes in progress.
    kill(c->pid, SIGKILL);
    EXPECT_EQ(c->wait(), 128 + SIGKILL);
    stop = true;
    for (auto& t : writers) t.join();
  }
  Child last(serve_args(db, {"--table-limit", "10000"}));
  std::set<int> stored = stored_numbers(ready_port(last));
  for (int n : answered) EXPECT_TRUE(stored.count(n)) << "answered submission " << n << " lost";
  // More rows than answers are allowed: a submission may have been stored just before the kill,
  // with its answer lost on the way.
  EXPECT_GE(stored.size(), answered.size());
}

TEST(Process, TwoServersOnOnePostgresGiveTheSameAnswersWhileBothTakeWrites) {
  if (!teststore::postgres()) GTEST_SKIP() << "several servers share a PostgreSQL database";
  harness::TempDir dir;
  teststore::Db store(dir.path);
  Child a(serve_args(store.location)), b(serve_args(store.location));
  int ports[2] = {ready_port(a), ready_port(b)};
  ASSERT_GT(ports[0], 0);
  ASSERT_GT(ports[1], 0);

  // Best (table 1) and every (table 2) submissions, spread over both
  // servers; scores are all different, so the expected ranks are exact.
  std::mutex m;
  std::map<std::string, int> best;
  std::vector<int> every;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      httplib::Client cli[2] = {httplib::Client("127.0.0.1", ports[0]), httplib::Client("127.0.0.1", ports[1])};
      for (int i = 0; i < 60; ++i) {
        // i * 8 + w takes each value from 0 to 479 once. Multiplying by 7 keeps the values apart
        // modulo 3001, as the two share no factor. For w = 5 and i = 59 this is 477 * 7 = 3339,
        // then 338, and a score of 339.
        int score = (i * 8 + w) * 7 % 3001 + 1;  // distinct for every (w, i)
        // 480 submissions fall on 37 users, so writers and servers meet on the same rows. Writer
        // 0, for example, reaches user 0 at i = 0 through the first server and at i = 37 through
        // the second.
        std::string user = numbered("p", (w * 60 + i) % 37);
        // Type 2 keeps a user's best score, while type 1 below adds a row each time. The two
        // requests of one pass go to different servers, and the servers swap roles on the next
        // pass.
        auto r1 = harness::post(cli[i % 2], "/api_submit_highscore.php",
                                harness::form({{"token", kToken},
                                               {"table", "1"},
                                               {"user", user},
                                               {"score", std::to_string(score)},
                                               {"type", "2"},
                                               {"checksum", "guest"}}));
        auto r2 = harness::post(cli[(i + 1) % 2], "/api_submit_highscore.php",
                                harness::form({{"token", kToken},
                                               {"table", "2"},
                                               {"user", user},
                                               {"score", std::to_string(score)},
                                               {"type", "1"},
                                               {"checksum", "guest"}}));
        // A fatal assertion in a thread leaves just this lambda, before the score is recorded; the
        // test goes on and is marked as failed.
        ASSERT_EQ(r1.text, "1");
        ASSERT_EQ(r2.text, "1");
        std::lock_guard lock(m);
        best[user] = std::max(best[user], score);
        every.push_back(score);
      }
    });
  for (auto& t : writers) t.join();

  // Reads a table from one server as pairs of user and score in reply order, so comparing two
  // results also compares the ranking.
  auto board = [&](int port, const char* table) {
    httplib::Client cli("127.0.0.1", port);
    std::string t =
        harness::post(cli, "/api_get_scoreboard.php", harness::form({{"token", kToken}, {"table", table}})).text;
    std::vector<std::pair<std::string, int>> out;
    std::regex rec(R"(([^_|]+)_(\d+)_[^|]*\|)");
    for (std::sregex_iterator it(t.begin(), t.end(), rec), end; it != end; ++it)
      out.emplace_back((*it)[1], std::stoi((*it)[2]));
    return out;
  };
  std::vector<std::pair<std::string, int>> want_best(best.begin(), best.end());
  // With 37 users at most, this table fits into one reply. The scores are distinct, so no tie can
  // make the order uncertain.
  std::sort(want_best.begin(), want_best.end(), [](auto& x, auto& y) { return x.second > y.second; });
  // Sorting through reverse iterators puts the highest score first, so the resize below keeps the
  // top 100 of 480.
  std::sort(every.rbegin(), every.rend());
  every.resize(100);  // a table reply holds the top 100
  for (const char* table : {"1", "2"}) {
    // A server hears of the other's last writes within moments of their
    // answers (the service promises 100 ms): looked at again until then.
    auto from_a = board(ports[0], table), from_b = board(ports[1], table);
    // Up to 20 more looks, 10 ms apart, ending as soon as both servers agree. Agreement alone is
    // not enough: the result is still compared with what the writers recorded.
    for (int i = 0; i < 20 && from_a != from_b; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      from_a = board(ports[0], table);
      from_b = board(ports[1], table);
    }
    EXPECT_EQ(from_a, from_b) << "table " << table;
    std::vector<int> scores;
    for (auto& [user, score] : from_a) scores.push_back(score);
    if (std::string(table) == "1") {
      EXPECT_EQ(from_a, want_best);
    } else {
      // A user has many rows in this table and the writers recorded bare scores, so the scores
      // alone are compared.
      EXPECT_EQ(scores, every);
    }
  }
}

TEST(Process, WriteLimitsAndLoginWaitsOutliveARestart) {
  harness::TempDir dir;
  teststore::Db store(dir.path);
  std::string log = dir.file("access.log");
  // serve_args switches the write limits off, so this test builds its own list. The burst of 2
  // admits two submissions, and the tiny rate keeps the bucket from refilling before the test
  // ends.
  std::vector<std::string> args = {"serve",
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--db",
                                   store.location,
                                   "--create-game",
                                   "hookpop:" + kToken,
                                   "--write-rate-per-address",
                                   "0.0001",
                                   "--write-burst-per-address",
                                   "2",
                                   "--access-log",
                                   log};
  args.insert(args.end(), kFastHash.begin(), kFastHash.end());
  auto submit = [](int port, const std::string& user) {
    httplib::Client cli("127.0.0.1", port);
    return harness::post(
        cli, "/api_submit_highscore.php",
        harness::form(
            {{"token", kToken}, {"table", "1"}, {"user", user}, {"score", "3"}, {"type", "1"}, {"checksum", "guest"}}));
  };
  auto login = [](int port, const std::string& password) {
    httplib::Client cli("127.0.0.1", port);
    return harness::post(cli, "/api_account_login.php",
                         harness::form({{"token", kToken}, {"user", "Ann"}, {"password", password}}));
  };
  {
    Child c(args);
    int port = ready_port(c);
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    ASSERT_EQ(harness::post(cli, "/api_account_signup.php",
                            harness::form({{"token", kToken},
                                           {"user", "Ann"},
                                           {"password", "right pw"},
                                           {"firstname", ""},
                                           {"lastname", ""},
                                           {"email", ""},
                                           {"website", ""}}))
                  .text,
              "1");
    // These logins and the sign-up before them take nothing from the write bucket: two submissions
    // still pass below, and the third is refused.
    for (int i = 0; i < 6; ++i) login(port, "wrong");  // five free failures, then a wait
    EXPECT_EQ(submit(port, "a").text, "1");
    EXPECT_EQ(submit(port, "b").text, "1");
    EXPECT_EQ(submit(port, "c").status, 429);
    kill(c.pid, SIGTERM);
    // The first server must have exited before the next one starts, so that what it saves on the
    // way out is there to be read.
    ASSERT_EQ(c.wait(), 0);
  }
  Child c(args);
  int port = ready_port(c);
  ASSERT_GT(port, 0);
  EXPECT_EQ(submit(port, "d").status, 429);  // the bucket is still empty
  // The login failures were saved with the buckets, and are read back at start.
  auto st = tarvexd::store::open_store(store.location, {true, 1});
  // (A PostgreSQL store holds them itself, for every server.)
  bool failures_kept = st->holds_limits() && st->login_failures("login:ann\n127.0.0.1") >= 5;
  if (!st->holds_limits())
    for (const auto& l : st->load_limits())
      if (l.key == "login:ann\n127.0.0.1" && l.level >= 5) failures_kept = true;
  EXPECT_TRUE(failures_kept);
  // Closes the test's own handle on the store before the server is used again.
  st.reset();
  login(port, "right pw");
  {
    // A request that does not parse is logged with its client too.
    harness::Conn bad(port);
    bad.send("NOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(bad.answer().status, 400);
  }

  // One line a request, with no token, password or query in it.
  kill(c.pid, SIGTERM);
  // Waits for the exit so that the log is complete when it is read.
  c.wait();
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both runs write to one log, so a restart has to append. The first run gives 10 lines: one
  // sign-up, six logins and three submissions. The second adds a submission, a login and the
  // malformed request, which makes 13.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find("right pw"), std::string::npos);
  std::regex line(R"(time=\S+Z peer=127\.0\.0\.1 method=POST path="/api_submit_highscore\.php" )"
                  R"(endpoint=api_submit_highscore\.php status=429 bytes=2 ms=[0-9.]+)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(peer=127\.0\.0\.1 .* status=400 )"))) << text;
  // An empty peer field would mean that a request was logged without its client.
  EXPECT_EQ(text.find("peer= "), std::string::npos) << text;
}

TEST(Process, RetentionSettingsPruneTypeOneRowsWhileServing) {
  harness::TempDir dir;
  teststore::Db store(dir.path);
  auto submit = [](int port, int n, const char* type) {
    // The type also picks the name prefix, "u" for type 1 and "k" otherwise, so the two kinds of
    // row can be counted apart though they share a table.
    httplib::Client cli("127.0.0.1", port);
    return harness::post(cli, "/api_submit_highscore.php",
                         harness::form({{"token", kToken},
                                        {"table", "1"},
                                        {"user", numbered(*type == '1' ? "u" : "k", n)},
                                        {"score", std::to_string(n)},
                                        {"type", type},
                                        {"checksum", "guest"}}))
        .text;
  };
  {
    Child c(serve_args(store.location));
    int port = ready_port(c);
    for (int n = 1; n <= 6; ++n) ASSERT_EQ(submit(port, n, "1"), "1");
    // Its score of 0 is the lowest in the table, so it would be the first to go if pruning looked
    // at score alone.
    ASSERT_EQ(submit(port, 0, "2"), "1");  // a best-score row: never pruned
  }
  Child c(serve_args(store.location, {"--keep-every-rows", "2"}));
  int port = ready_port(c);
  std::set<int> kept;
  // Pruning happens at a time the test cannot know, so the table is read up to 100 times, 100 ms
  // apart, until two rows are left. If that never happens, the last set read goes into the
  // comparison below and shows what remained.
  for (int i = 0; i < 100 && (kept = stored_numbers(port)).size() != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(kept, (std::set<int>{5, 6}));  // the best two
  EXPECT_EQ(stored_numbers_of(port, "k"), std::set<int>{0});
}

TEST(Process, BackupCopiesTheDatabaseWhileItServes) {
  harness::TempDir dir;
  teststore::Db store(dir.path);
  Child c(serve_args(store.location));
  int port = ready_port(c);
  ASSERT_GT(port, 0);
  httplib::Client cli("127.0.0.1", port);
  for (int i = 0; i < 5; ++i)
    harness::post(cli, "/api_submit_highscore.php",
                  harness::form({{"token", kToken},
                                 {"table", "1"},
                                 {"user", numbered("b", i)},
                                 {"score", "4"},
                                 {"type", "1"},
                                 {"checksum", "guest"}}));
  std::string copy = dir.file("copy.db");
  auto [rc, out] = run({"backup", copy, "--db", store.location});
  if (teststore::postgres()) {
    EXPECT_EQ(rc, 1);  // PostgreSQL's own tools do it: the advice goes to standard error
    return;
  }
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(run({"backup", copy, "--db", store.location}).first, 1);  // never over an existing file
  // Starting a server on the copy shows that it is a complete database and not just a file. The
  // first server is still running, which works because each picks its own port.
  Child from_copy(serve_args(copy, {"--table-limit", "100"}));
  EXPECT_EQ(stored_numbers_of(ready_port(from_copy), "b").size(), 5u);
}

TEST(Process, AdminCommands) {
  harness::TempDir dir;
  teststore::Db store(dir.path);
  std::string db = store.location;
  // Takes the arguments by value, as it appends the database to them.
  auto cmd = [&](std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(db);
    return run(args);
  };

  auto [rc, token] = cmd({"game", "create", "Hookpop"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::regex_match(token, std::regex("t_[0-9a-f]{13}\n"))) << token;
  // Removes the newline from the printed token, so that it can be passed on as an argument below.
  token.pop_back();
  EXPECT_EQ(cmd({"game", "create", "Local", "--token", kToken}), std::make_pair(0, kToken + "\n"));
  EXPECT_EQ(cmd({"game", "create", "Hookpop"}).first, 1);                   // name taken
  EXPECT_EQ(cmd({"game", "create", "Again", "--token", kToken}).first, 1);  // token taken
  EXPECT_EQ(cmd({"game", "create", "Bad", "--token", "t_XYZ"}).first, 2);
  // The refused creations above must leave nothing behind: the list holds the two games that
  // succeeded, with ids 1 and 2.
  EXPECT_EQ(cmd({"game", "list"}).second, "1\tHookpop\tplays 0\n2\tLocal\tplays 0\n");

  // Table 2 is made before table 1 so that the listing below shows order by number, not by
  // creation. Table 1 gets no order and is listed as "desc".
  EXPECT_EQ(cmd({"table", "create", token, "2", "--order", "asc"}).first, 0);
  EXPECT_EQ(cmd({"table", "create", token, "1"}).first, 0);
  EXPECT_EQ(cmd({"table", "create", token, "1"}).first, 1);
  EXPECT_EQ(cmd({"table", "create", token, "10"}).first, 2);
  EXPECT_EQ(cmd({"table", "create", token, "3", "--order", "up"}).first, 2);
  // The token has the right form, "t_" and 13 hex digits, so this is a failed lookup with code 1,
  // unlike the malformed "t_XYZ" above.
  EXPECT_EQ(cmd({"table", "create", "t_00000000000ff", "3"}).first, 1);  // unknown token
  EXPECT_EQ(cmd({"table", "list", token}).second, "1\tdesc\n2\tasc\n");

  EXPECT_EQ(cmd({"achievement", "add", token, "1", "First Pop"}).first, 0);
  // "|" closes a record in the table replies, so a name holding it could not be told apart from
  // the end of one.
  EXPECT_EQ(cmd({"achievement", "add", token, "2", "Pipe|Break"}).first, 2);
  EXPECT_EQ(cmd({"achievement", "add", token, "2", "Dollar$"}).first, 2);
  EXPECT_EQ(cmd({"achievement", "add", token, "0", "Zero"}).first, 2);
  EXPECT_EQ(cmd({"achievement", "list", token}).second, "1\tFirst Pop\n");

  EXPECT_EQ(cmd({"stats", "set", token, "3", "42"}).first, 0);
  EXPECT_EQ(cmd({"stats", "set", token, "3", "many"}).first, 2);
  // The refused "many" must leave the 42 in place, and playCount is listed though nothing has set
  // it.
  EXPECT_EQ(cmd({"stats", "list", token}).second, "playCount\t0\ncustom3\t42\n");

  std::string png = dir.file("a.png"), text = dir.file("a.txt");
  std::ofstream(png, std::ios::binary) << tarvexd::default_avatar_png();
  std::ofstream(text) << "not a picture";
  EXPECT_EQ(cmd({"avatar", "set", "nobody", png}).first, 1);
  // The account does not exist here either, yet the code is 2: a file that is no picture is a bad
  // argument and is reported ahead of the missing account.
  EXPECT_EQ(cmd({"avatar", "set", "nobody", text}).first, 2);
  // "_" separates the fields of a table record, and a user name holding it is refused as malformed
  // rather than looked up.
  EXPECT_EQ(cmd({"avatar", "set", "no_body", png}).first, 2);
}

// Peak resident memory of a process, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // VmHWM is the kernel's high-water mark, which does not fall when memory is freed, so a short
  // peak still shows afterwards. The number starts after the six characters of the label; stol
  // skips the blanks before it and stops at the unit.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Raw gzip of n zero bytes, made a piece at a time.
std::string gzip_of_zeros(size_t n) {
  z_stream z{};
  // A window setting of 31 is 15, the largest window, plus 16, which asks zlib for a gzip wrapper
  // instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), out;
  char buf[1 << 16];
  for (size_t left = n;;) {
    size_t piece = std::min(left, zeros.size());
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    // The last piece must be sent with Z_FINISH, which writes what is still held back and the gzip
    // trailer. With n = 0 the first pass is already the last and gives a valid empty stream.
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

TEST(Process, BodiesPastTheLimitInAnyEncodingKeepTheServersMemoryBounded) {
  // Eight at once of each: a 300 MB body by Content-Length and chunked, and
  // a gzip body under the limit that inflates to 256 MB, plain and chunked.
  // The body limit once applied to Content-Length alone: 611 MB for one
  // chunked body, 3.5 GB for eight gzip ones.
  harness::TempDir dir;
  teststore::Db db(dir.path);
  Child c(serve_args(db.location));
  int port = ready_port(c);
  ASSERT_GT(port, 0);
  const std::string bomb = gzip_of_zeros(size_t{256} << 20);
  // Deflate shrinks at best by about 1032 to 1, so 268435456 zeros come to roughly 260 thousand
  // bytes, just under 262144. A body this small can be refused only for what it inflates to.
  ASSERT_LT(bomb.size(), 256u * 1024);  // under the limit as sent
  const long before = peak_kib(c.pid);

  const std::string head =
      "POST /api_upload_ini.php HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::string megabyte(1 << 20, 'a');
  auto stream_chunks = [&](harness::Conn& conn, bool gzip) {
    if (!conn.send(head + (gzip ? "Content-Encoding: gzip\r\n" : "") + "Transfer-Encoding: chunked\r\n\r\n")) return;
    if (gzip) {
      char size[32];
      // A chunk starts with its size in hex; the empty chunk sent after the data ends the body.
      std::snprintf(size, sizeof size, "%zx\r\n", bomb.size());
      conn.send(size + bomb + "\r\n0\r\n\r\n");
      return;
    }
    // Hex 100000 is 1048576, the length of one megabyte chunk. The closing empty chunk is not
    // sent, so the server has to refuse the body before its end. A failed send ends the loop, as
    // the server may hang up early.
    for (int i = 0; i < 300; ++i)
      if (!conn.send("100000\r\n" + megabyte + "\r\n")) return;
  };
  struct Kind {
    const char* what;
    std::function<void(harness::Conn&)> send;
  } kinds[] = {
      {"Content-Length",
       [&](harness::Conn& conn) {
         // 314572800 is 300 times 1048576, the exact amount the loop below offers.
         if (!conn.send(head + "Content-Length: 314572800\r\n\r\n")) return;
         for (int i = 0; i < 300; ++i)
           if (!conn.send(megabyte)) return;
       }},
      {"chunked", [&](harness::Conn& conn) { stream_chunks(conn, false); }},
      {"gzip",
       [&](harness::Conn& conn) {
         conn.send(head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" +
                   bomb);
       }},
      {"gzip chunked", [&](harness::Conn& conn) { stream_chunks(conn, true); }},
  };
  std::vector<std::thread> clients;
  std::mutex m;
  std::vector<std::string> wrong;
  for (const auto& k : kinds)
    for (int i = 0; i < 8; ++i)
      clients.emplace_back([&, k] {
        harness::Conn conn(port);
        // Sending runs beside reading, because the answer can come while the body is still going
        // out. A client that first sent everything could block on a server that has stopped
        // reading.
        std::thread sender([&] { k.send(conn); });
        auto a = conn.answer(30000);
        sender.join();
        if (a.status != 413 || a.text != "0") {
          std::lock_guard lock(m);
          wrong.push_back(std::string(k.what) + ": " + std::to_string(a.status) + " " + a.text);
        }
      });
  for (auto& t : clients) t.join();
  // The message is built only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first " << wrong.front();
  const long after = peak_kib(c.pid);
  // 32 bodies of at most 256 KiB, each with at most as much again inflated.
  EXPECT_LT(after - before, 64 * 1024) << "peak resident " << before << " KiB before, " << after << " KiB after";
  // And the service answers as ever.
  httplib::Client cli("127.0.0.1", port);
  EXPECT_EQ(harness::post(cli, "/api_check_version.php", harness::form({{"token", kToken}, {"version", "1"}})).text,
            "3.5.1");
}

}  // namespace
