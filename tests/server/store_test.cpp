// The store contract, on a SQLite file or a scratch PostgreSQL database
// (stores.h): the keep rules and orders of tables, time windows, sessions,
// limits, batched and parallel writes, retention, backups, and the schema
// across reopenings.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "server/store/open.h"
#include "server/store/postgres/pg_store.h"
#include "server/store/sqlite/sqlite_store.h"
#include "stores.h"

using namespace tarvexd::store;

namespace {

// "u" and 12 as "u12" (written out, as GCC 12 warns wrongly on "u" + to_string).
inline std::string numbered(const char* prefix, long long n) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%lld", prefix, n);
  return buf;
}

// Gives a test an empty database in its own temporary directory, an open store on it and one game,
// whose id nearly all calls pass on. Tests that reopen the store reset st_ first and then call
// open() again; tests that need a second server keep st_ and open another beside it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/tarvexd-store-XXXXXX";
    dir_ = mkdtemp(tmpl);
    db_ = std::make_unique<teststore::Db>(dir_);
    path_ = db_->location;
    st_ = open();
    game_ = st_->create_game("g", "digest-g", 0)->id;
  }
  void TearDown() override {
    // The store closes first, so that it no longer holds the database when that goes and the
    // directory is removed.
    st_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<Store> open() { return open_store(path_, {true, 4}); }
  int schema_version() { return teststore::postgres() ? postgres_schema_version(path_) : sqlite_schema_version(path_); }

  // The user serves as both key and shown name. The final true lets a missing table be made, which
  // is then descending. A failed assertion leaves just this helper, and the test goes on.
  void submit(const std::string& user, double score, KeepRule rule, int64_t at, int table = 1) {
    ASSERT_TRUE(st_->submit_score(game_, {table, user, user, score, rule, at}, true));
  }
  // Reads the whole table without a time window, cut at 100 rows. The table must exist, as the
  // result is used without a check.
  std::vector<std::pair<std::string, double>> board(int table = 1) {
    std::vector<std::pair<std::string, double>> out;
    auto recs = st_->top_scores(game_, table, 100, std::nullopt, std::nullopt);
    for (auto& r : *recs) out.emplace_back(r.user, r.score);
    return out;
  }

  std::string dir_, path_;
  std::unique_ptr<teststore::Db> db_;
  std::unique_ptr<Store> st_;
  int64_t game_ = 0;
};

using Board = std::vector<std::pair<std::string, double>>;

TEST_F(StoreTest, KeepRules) {
  // A case gets a table of its own, so rows left by the one before cannot mix in. Under Latest,
  // 10, 30, 20 leaves ann with 20, which ranks below bob's 25 although she once had 30.
  struct Case {
    KeepRule rule;
    std::vector<double> ann;  // ann's submissions in order; bob has 25 once
    Board want;
  } cases[] = {
      {KeepRule::Every, {10, 30, 20}, {{"ann", 30}, {"bob", 25}, {"ann", 20}, {"ann", 10}}},
      {KeepRule::Best, {10, 30, 20}, {{"ann", 30}, {"bob", 25}}},
      {KeepRule::Best, {30, 10}, {{"ann", 30}, {"bob", 25}}},
      {KeepRule::Latest, {10, 30, 20}, {{"bob", 25}, {"ann", 20}}},
  };
  int table = 1;
  for (const auto& c : cases) {
    submit("bob", 25, c.rule, 1, table);
    for (double s : c.ann) submit("ann", s, c.rule, 2, table);
    EXPECT_EQ(board(table), c.want) << "rule " << static_cast<int>(c.rule);
    ++table;
  }
}

TEST_F(StoreTest, BestCollapsesEarlierEverySubmissions) {
  submit("ann", 5, KeepRule::Every, 1);
  submit("ann", 9, KeepRule::Every, 2);
  // 7 is worse than the stored 9, so no row is added, yet the write must still remove the 5 to
  // leave ann a single row.
  submit("ann", 7, KeepRule::Best, 3);
  EXPECT_EQ(board(), (Board{{"ann", 9}}));
}

TEST_F(StoreTest, AscendingTablesPutTheLowestFirstAndTiesKeepArrivalOrder) {
  ASSERT_TRUE(st_->create_table(game_, 3, Order::Ascending));
  // Making a table that exists fails and leaves its order alone, as the last check of this test
  // confirms.
  EXPECT_FALSE(st_->create_table(game_, 3, Order::Descending));
  submit("slow", 90.5, KeepRule::Best, 1, 3);
  submit("fast", 42, KeepRule::Best, 2, 3);
  submit("tie", 42, KeepRule::Best, 3, 3);
  submit("fast", 50, KeepRule::Best, 4, 3);  // worse for an ascending table: ignored
  // fast and tie both have 42, and fast came first. Its later 50 must not replace its row or cost
  // it that place.
  EXPECT_EQ(board(3), (Board{{"fast", 42}, {"tie", 42}, {"slow", 90.5}}));
  auto tables = st_->tables(game_);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].order, Order::Ascending);
}

TEST_F(StoreTest, MissingTablesAreCreatedOnlyWhenAsked) {
  EXPECT_FALSE(st_->top_scores(game_, 4, 100, std::nullopt, std::nullopt));
  // A refused submission must leave no empty table behind, which the next line checks.
  EXPECT_FALSE(st_->submit_score(game_, {4, "a", "a", 1, KeepRule::Every, 1}, false));
  EXPECT_TRUE(st_->tables(game_).empty());
  submit("a", 1, KeepRule::Every, 1, 4);
  EXPECT_EQ(st_->tables(game_).at(0).order, Order::Descending);
}

TEST_F(StoreTest, TimeWindowIncludesBothEndsAndLimitCuts) {
  for (int i = 0; i < 10; ++i) submit(numbered("u", i), i, KeepRule::Every, 100 + i);
  // Row i has score i and time 100 + i, so 103 to 105 takes in u3, u4 and u5, listed from the
  // highest score down.
  auto in = *st_->top_scores(game_, 1, 100, 103, 105);
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].user, "u5");
  EXPECT_EQ(in[2].user, "u3");
  // A window without rows gives an empty list, while a missing table gives no list at all.
  EXPECT_EQ(st_->top_scores(game_, 1, 100, 200, std::nullopt)->size(), 0u);
  EXPECT_EQ(st_->top_scores(game_, 1, 100, std::nullopt, 101)->size(), 2u);
  EXPECT_EQ(st_->top_scores(game_, 1, 4, std::nullopt, std::nullopt)->size(), 4u);
}

TEST_F(StoreTest, SessionsExpireAndTheOldestAreClosed) {
  ASSERT_TRUE(st_->create_account({"Ann", "ann", "hash", {}, 0}));
  // The shown name differs, but the key ann is taken, and the key decides.
  EXPECT_FALSE(st_->create_account({"ANN", "ann", "hash", {}, 0}));
  int64_t id = st_->account("ann")->id;
  // Four logins at 1000 to 1003 with at most three sessions kept, so the fourth closes s0, the
  // oldest.
  for (int i = 0; i < 4; ++i) st_->record_login(id, {numbered("s", i), game_}, 1000 + i, 3);
  EXPECT_FALSE(st_->session_valid(id, game_, "s0", 1010, 100));  // pushed out by the fourth
  EXPECT_TRUE(st_->session_valid(id, game_, "s1", 1010, 100));
  EXPECT_TRUE(st_->session_valid(id, game_, "s3", 1010, 100));
  // s2 was last used at 1003, and 5000 is far more than the 100 seconds allowed.
  EXPECT_FALSE(st_->session_valid(id, game_, "s2", 5000, 100));  // idle past the ttl
  EXPECT_TRUE(st_->session_valid(id, game_, "s1", 1090, 100));   // use within the ttl...
  // 1180 is 179 seconds after the login at 1001 but 90 after the use at 1090. It passes only
  // because a successful check renews the time of last use.
  EXPECT_TRUE(st_->session_valid(id, game_, "s1", 1180, 100));   // ...keeps it alive
  EXPECT_TRUE(st_->end_session(id, "s1"));
  EXPECT_FALSE(st_->session_valid(id, game_, "s1", 1180, 100));
  EXPECT_FALSE(st_->session_valid(id + 1, game_, "s3", 1010, 100));  // another user's checksum
  EXPECT_FALSE(st_->session_valid(id, game_ + 1, "s3", 1010, 100));  // opened under another game
}

TEST_F(StoreTest, SignUpDropsGuestRowsUnderTheNameAndLaterGuestRowsAreRefused) {
  submit("ann", 1000000, KeepRule::Best, 10, 1);
  submit("ann", 5, KeepRule::Every, 11, 2);
  submit("bob", 7, KeepRule::Best, 12, 1);
  ASSERT_TRUE(st_->create_account({"Ann", "ann", "hash", {}, 20}));
  // ann's row goes and bob's stays.
  EXPECT_EQ(st_->top_scores(game_, 1, 100, std::nullopt, std::nullopt)->size(), 1u);
  // Table 2 loses its one row but remains a table, so the read still gives a list.
  EXPECT_TRUE(st_->top_scores(game_, 2, 100, std::nullopt, std::nullopt)->empty());
  // A guest posting under the name after the account was made, as a sign-up
  // racing the guest's own check would let it, is refused by the write itself.
  ScoreSubmission late{1, "ann", "ann", 9, KeepRule::Every, 30};
  late.guest = true;
  EXPECT_FALSE(st_->submit_score(game_, late, true));
  // Nobody has registered cyd, so the same guest submission now goes in, which shows that the name
  // alone caused the refusal.
  late.user_key = late.user_name = "cyd";
  EXPECT_TRUE(st_->submit_score(game_, late, true));
}

TEST_F(StoreTest, LoginFailuresCountUntilALogin) {
  ASSERT_TRUE(st_->create_account({"Ann", "ann", "hash", {}, 0}));
  int64_t id = st_->account("ann")->id;
  st_->record_login_failure(id, 50);
  st_->record_login_failure(id, 60);
  EXPECT_EQ(st_->account("ann")->failed_logins, 2);
  EXPECT_EQ(st_->account("ann")->last_failed, 60);
  // A login sets the failure count back to zero and records its own time.
  st_->record_login(id, {"s", game_}, 70, 5);
  EXPECT_EQ(st_->account("ann")->failed_logins, 0);
  EXPECT_EQ(st_->account("ann")->last_login, 70);
}

TEST_F(StoreTest, MergesOverTheLimitChangeNothing) {
  ASSERT_TRUE(st_->merge_game_ini(game_, {{"s", "a", "1"}, {"s", "b", "2"}}, 3));
  // The limit counts the entries after the merge. With a and b stored, adding c and d would make
  // four against a limit of three, so the whole merge is refused and even a keeps its old value.
  EXPECT_FALSE(st_->merge_game_ini(game_, {{"s", "a", "9"}, {"s", "c", "3"}, {"s", "d", "4"}}, 3));
  EXPECT_EQ(st_->game_ini(game_), (std::vector<IniEntry>{{"s", "a", "1"}, {"s", "b", "2"}}));
  // Overwriting a adds nothing to the count, so a, b and c just fit.
  EXPECT_TRUE(st_->merge_game_ini(game_, {{"s", "a", "9"}, {"s", "c", "3"}}, 3));
  EXPECT_EQ(st_->game_ini(game_).at(0).value, "9");
}

TEST_F(StoreTest, EarningNeedsAKnownAchievement) {
  ASSERT_TRUE(st_->create_account({"Ann", "ann", "hash", {}, 0}));
  int64_t id = st_->account("ann")->id;
  st_->add_achievement(game_, 2, "Top_Gun");
  // Achievement 7 was never added to the game, so it cannot be earned.
  EXPECT_FALSE(st_->earn(game_, id, 7, 1));
  EXPECT_TRUE(st_->earn(game_, id, 2, 1));
  EXPECT_TRUE(st_->earn(game_, id, 2, 2));  // twice is still once
  EXPECT_EQ(st_->earned(game_, id), std::vector<int64_t>{2});
}

TEST_F(StoreTest, DataAndSchemaSurviveReopening) {
  submit("ann", 3, KeepRule::Every, 1);
  st_.reset();
  // The schema version is the number of migrations applied, so a new migration raises the expected
  // value by itself. It is read from the database while the store is closed.
  EXPECT_EQ(schema_version(), static_cast<int>(sqlite_migrations().size()));
  EXPECT_EQ(postgres_migrations().size(), sqlite_migrations().size());  // kept in step
  st_ = open();
  EXPECT_EQ(board(), (Board{{"ann", 3}}));
  EXPECT_TRUE(st_->game_by_token("digest-g"));
}

TEST_F(StoreTest, RefusesADatabaseFromANewerVersion) {
  // The store is closed before the version is changed behind its back, since the check under test
  // happens on opening.
  st_.reset();
  if (teststore::postgres()) {
    teststore::pg_admin("UPDATE schema_version SET version = 999", db_->name());
  } else {
    sqlite3* db;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Opening must fail here and not go on with a schema this program does not know.
  EXPECT_THROW(open(), StoreError);
}

TEST_F(StoreTest, ARefusedWriteInABatchUndoesOnlyItself) {
  // Many threads at once, so refusals and submissions share batches.
  ASSERT_TRUE(st_->merge_game_ini(game_, {{"s", "a", "1"}}, 1));
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Keys and users are numbered t * 100 + i with i below 25, so no two threads use the same
        // one.
        if (!st_->merge_game_ini(game_, {{"s", numbered("k", t * 100 + i), "x"}}, 1)) ++refused;
        st_->submit_score(game_, {1, numbered("u", t * 100 + i), "u", double(i), KeepRule::Every, 1}, true);
      }
    });
  for (auto& th : threads) th.join();
  // Eight threads with 25 merges apiece make 200 refusals, and the 200 submissions sent between
  // them must all be stored.
  EXPECT_EQ(refused, 200);
  EXPECT_EQ(st_->game_ini(game_), (std::vector<IniEntry>{{"s", "a", "1"}}));
  EXPECT_EQ(st_->top_scores(game_, 1, 1000, std::nullopt, std::nullopt)->size(), 200u);
  auto m = st_->metrics();
  // The first merge, 200 refused merges and 200 submissions make 401, so refused writes count too.
  EXPECT_GE(m.writes, 401u);
  EXPECT_LE(m.write_batches, m.writes);
  // The threads have been joined, so no write can still be waiting.
  EXPECT_EQ(m.queue_depth, 0u);
}

TEST_F(StoreTest, ABestScoreThatChangesNothingNeedsNoWrite) {
  submit("ann", 50, KeepRule::Best, 1);
  // Taken after the first row is stored, so that the comparisons below see just the later
  // submissions.
  uint64_t writes = st_->metrics().writes;
  submit("ann", 40, KeepRule::Best, 2);
  submit("ann", 50, KeepRule::Best, 3);  // a tie keeps the earlier record
  EXPECT_EQ(st_->metrics().writes, writes);
  submit("ann", 60, KeepRule::Best, 4);
  // 60 beats the stored 50 and costs exactly one write.
  EXPECT_EQ(st_->metrics().writes, writes + 1);
  EXPECT_EQ(board(), (Board{{"ann", 60}}));
}

TEST_F(StoreTest, LimitStatesRoundTripAndStaleOnesAreDropped) {
  st_->save_limits({{"ip:1.2.3.4", 3.5, 100}, {"token:t", 7, 90}}, 0);
  // The second argument is the cutoff: a state last touched before 95 is dropped, while the
  // address is saved again with its new values. 1.25 has an exact binary form, so comparing for
  // equality is sound.
  st_->save_limits({{"ip:1.2.3.4", 1.25, 120}}, 95);  // token:t, last at 90, is stale
  EXPECT_EQ(st_->load_limits(), (std::vector<LimitState>{{"ip:1.2.3.4", 1.25, 120}}));
  st_.reset();
  st_ = open();
  EXPECT_EQ(st_->load_limits(), (std::vector<LimitState>{{"ip:1.2.3.4", 1.25, 120}}));
}

TEST_F(StoreTest, RetentionPrunesTypeOneRowsAndChatByAgeOrCount) {
  struct Case {
    // The fields are the oldest time and the largest count for type-1 rows, then the same two for
    // chat, with 0 for no bound. A cutoff of 6 keeps times 6 to 10, five rows. With {8, 5, 0, 0}
    // the cutoff leaves three rows, fewer than the count allows, so both bounds hold.
    Retention r;
    size_t every_left;  // of ten type-1 rows at times 1..10, scores 1..10
    size_t chat_left;   // of ten lines at times 1..10
    double worst_left;  // the lowest type-1 score kept
  } cases[] = {
      {{}, 10, 10, 1},          {{6, 0, 0, 0}, 5, 10, 6}, {{0, 3, 0, 0}, 3, 10, 8},  // count keeps the best-ranked
      {{0, 0, 4, 0}, 10, 7, 1}, {{0, 0, 0, 2}, 10, 2, 1},                            // count keeps the newest
      {{8, 5, 0, 0}, 3, 10, 8},
  };
  // The table number serves as the chat room too. Pruning names no table and so reaches those of
  // earlier cases as well, but these have been checked by then.
  int table = 1;
  for (const auto& c : cases) {
    int room = table;
    for (int i = 1; i <= 10; ++i) {
      submit(numbered("e", i), i, KeepRule::Every, i, table);
      st_->post_chat(game_, room, "ann", numbered("line", i), i);
    }
    // Its score and its time are below those of all the others, so it would be the first to go
    // under either bound if its type were not looked at.
    submit("best", 0.5, KeepRule::Best, 0, table);  // never pruned: not type 1
    st_->prune(c.r);
    auto rows = *st_->top_scores(game_, table, 100, std::nullopt, std::nullopt);
    SCOPED_TRACE(table);
    // One more than the type-1 rows expected, for the best row. That row ranks last, so the worst
    // type-1 row is the one before it.
    ASSERT_EQ(rows.size(), c.every_left + 1);
    EXPECT_EQ(rows.back().user, "best");
    EXPECT_EQ(rows[rows.size() - 2].score, c.worst_left);
    auto chat = st_->recent_chat(game_, room, 100);
    ASSERT_EQ(chat.size(), c.chat_left);
    // Chat comes newest first, and the newest line survives all the cases.
    EXPECT_EQ(chat.front().text, "line10");
    ++table;
  }
}

TEST_F(StoreTest, BackupIsAConsistentCopyTakenWhileWriting) {
  if (teststore::postgres()) {
    // PostgreSQL's own tools back it up; the store says which.
    try {
      st_->backup(dir_ + "/copy.db");
      ADD_FAILURE() << "no advice";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("pg_dump"), std::string::npos);
    }
    return;
  }
  for (int i = 0; i < 50; ++i) submit(numbered("u", i), i, KeepRule::Every, 1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The writer stays in table 2, so the 50 rows of table 1 are settled before the backup and can
    // be counted exactly in the copy. How many rows of table 2 get in depends on timing and is not
    // checked.
    for (int i = 0; !stop; ++i) st_->submit_score(game_, {2, numbered("w", i), "w", 1, KeepRule::Every, 1}, true);
  });
  std::string copy = dir_ + "/copy.db";
  st_->backup(copy);
  // The flag must be set before the join, as the writer loops until it sees it.
  stop = true;
  writer.join();
  EXPECT_EQ(sqlite_schema_version(copy), static_cast<int>(sqlite_migrations().size()));
  // The copy is opened as a store of its own, which shows that it works without the first one's
  // files.
  auto b = open_sqlite_store({copy, true, 1});
  EXPECT_EQ(b->top_scores(game_, 1, 1000, std::nullopt, std::nullopt)->size(), 50u);
  EXPECT_TRUE(b->game_by_token("digest-g"));
  // A target that cannot be created must be reported and not pass for a finished backup.
  EXPECT_THROW(st_->backup(dir_ + "/no/such/dir/x.db"), StoreError);
}

TEST_F(StoreTest, TheWalStaysBoundedUnderSteadyWrites) {
  if (teststore::postgres()) GTEST_SKIP() << "a SQLite file";
  // A passive checkpoint beside a busy writer never lets the WAL start over;
  // the checkpointer must restart it. 6,000 rows make over 60 MB of WAL
  // otherwise; with a restart every 500 frames it stays near 2 MB, and a
  // loaded machine that starves the checkpointer still keeps it far under 32.
  st_.reset();
  // The fixture's store was opened without this setting, so it is closed above and a new one takes
  // its place, which TearDown then closes.
  SqliteOptions o{path_, true, 4};
  o.wal_restart_frames = 500;
  st_ = open_sqlite_store(o);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The multiplication scatters the scores: i of 0, 1 and 2 gives 0, 7919 and 5831. Rows
      // therefore enter the ranking in mixed places and not at one end.
      for (int i = 0; i < 750; ++i)
        st_->submit_score(game_, {1, numbered("u", t * 1000 + i), "u", double(i * 7919 % 10007), KeepRule::Every, 1},
                          true);
    });
  for (auto& th : threads) th.join();
  // Measured while the store is still open, because SQLite normally removes the WAL when the last
  // connection closes. The bound is 32 times 1,048,576 bytes.
  EXPECT_LT(std::filesystem::file_size(path_ + "-wal"), 32u << 20);
  // Eight threads with 750 rows apiece: keeping the WAL short must not lose any of them.
  EXPECT_EQ(st_->top_scores(game_, 1, 10000, std::nullopt, std::nullopt)->size(), 6000u);
}

TEST_F(StoreTest, ParallelWritersAndReadersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // All threads write for the same user. Under Every no row replaces another, so 6 times 15
        // gives 90.
        st_->submit_score(game_, {1, "u", "u", double(t * 100 + i), KeepRule::Every, 1}, true);
        st_->top_scores(game_, 1, 100, std::nullopt, std::nullopt);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(st_->top_scores(game_, 1, 1000, std::nullopt, std::nullopt)->size(), 90u);
}

}  // namespace

// ------------------------------------------------------------------ runs

namespace {

// A readable run on table 1, held by server-a under a lease that ends 30 seconds after it arrives.
// Callers change single fields to make it fail one check at a time.
RunSubmission run_of(const std::string& user, int64_t ticket, int64_t at, long frames = 600, double score = 10) {
  RunSubmission r;
  r.table = 1;
  r.user_key = user;
  r.user_name = user;
  r.score = score;
  r.ticket = ticket;
  r.frames = frames;
  r.readable = true;
  r.replay = "hookpop-replay 1\n";
  r.at = at;
  r.owner = "server-a";
  r.lease_until = at + 30;
  return r;
}

}  // namespace

TEST_F(StoreTest, RunAdmissionRedeemsATicketOnceForItsUser) {
  const int64_t t0 = 1000000;
  struct Case {
    const char* name;
    RunSubmission run;
    RunState state;
    const char* reason;
  };
  const int64_t a = st_->issue_ticket(game_, "ann", 1, 77, t0);
  const int64_t b = st_->issue_ticket(game_, "ann", 1, 78, t0);
  const int64_t c = st_->issue_ticket(game_, "ann", 1, 79, t0);
  // Issued two days before t0 and used at t0, so it is past the one-day life of a ticket.
  const int64_t old = st_->issue_ticket(game_, "ann", 1, 80, t0 - 2 * 86400);
  // run_of submits to table 1, so this ticket, issued for table 2, does not count there.
  const int64_t other_table = st_->issue_ticket(game_, "ann", 2, 81, t0);
  RunSubmission unreadable = run_of("ann", c, t0 + 60);
  unreadable.readable = false;
  const Case cases[] = {
      {"another user's ticket", run_of("eve", a, t0 + 60), RunState::Refused, "ticket of another user"},
      {"a ticket never issued", run_of("ann", 999999, t0 + 60), RunState::Refused, "ticket unknown"},
      {"a ticket of another table", run_of("ann", other_table, t0 + 60), RunState::Refused, "ticket unknown"},
      {"sooner than its frames", run_of("ann", a, t0 + 4, 60 * 60), RunState::Refused, "too fast"},
      {"its owner's second try", run_of("ann", a, t0 + 70), RunState::Refused, "ticket reused"},
      {"in time", run_of("ann", b, t0 + 60, 60 * 60), RunState::Pending, ""},
      {"the same ticket again", run_of("ann", b, t0 + 90), RunState::Refused, "ticket reused"},
      {"later than a day", run_of("ann", old, t0), RunState::Refused, "ticket expired"},
      {"unreadable", unreadable, RunState::Refused, "unreadable"},
  };
  // The order of the cases matters, because they share tickets. Eve's try must leave ticket a
  // unspent, ann's run of 3,600 frames after only 4 seconds then spends it, and her next try finds
  // it used. Ticket b goes through with the same 3,600 frames after 60 seconds and is refused the
  // second time.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RunAdmission got = st_->admit_run(game_, k.run, {});
    EXPECT_EQ(got.state, k.state);
    EXPECT_EQ(got.reason, k.reason);
    // Refused runs get an id as well.
    EXPECT_GT(got.run, 0);
  }
  // Another user's try did not spend Ann's ticket a: only her own too-fast run did.
  auto runs = st_->runs(game_, 1, 100);
  // All the tries are on record, refused ones included, with the newest first.
  ASSERT_EQ(runs.size(), std::size(cases));
  EXPECT_EQ(runs.front().reason, "unreadable");
  // A pace of 0 takes a run played faster than real time.
  const int64_t d = st_->issue_ticket(game_, "ann", 1, 82, t0);
  // The run arrives in the same second its ticket was issued, which the default limits would
  // refuse for 3,600 frames.
  EXPECT_EQ(st_->admit_run(game_, run_of("ann", d, t0, 60 * 60), {86400, 0}).state, RunState::Pending);
}

TEST_F(StoreTest, TwoServersRacingForOneTicketAdmitOneRun) {
  auto other = open();  // a second server on the same database
  for (int round = 0; round < 10; ++round) {
    // A fresh ticket for each round, since the last one is spent whichever server won.
    const int64_t t = st_->issue_ticket(game_, "ann", 1, 5, 100);
    RunAdmission got[2];
    // The threads write to separate elements, and these are read only after both joins, so no lock
    // is needed.
    std::thread x([&] { got[0] = st_->admit_run(game_, run_of("ann", t, 200), {}); });
    std::thread y([&] { got[1] = other->admit_run(game_, run_of("ann", t, 200), {}); });
    x.join();
    y.join();
    SCOPED_TRACE(round);
    // Exactly one must win. Two would mean the ticket was checked and spent in separate steps, and
    // none would mean it was lost.
    EXPECT_EQ((got[0].state == RunState::Pending) + (got[1].state == RunState::Pending), 1);
    EXPECT_EQ(got[0].state == RunState::Pending ? got[1].reason : got[0].reason, "ticket reused");
  }
}

TEST_F(StoreTest, PendingRunsAreTakenUpOnceAfterTheirLease) {
  const int64_t t0 = 5000;
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    // Arriving at t0 + 20, the runs are leased to server-a until t0 + 50. The sweep at t0 + 40
    // therefore finds nothing, and those at t0 + 60 find all six.
    RunSubmission r = run_of("ann", st_->issue_ticket(game_, "ann", 1, 9, t0), t0 + 20);
    ids.push_back(st_->admit_run(game_, r, {}).run);
  }
  // Within the lease no one takes them; after it, two servers sweeping at
  // once share them out, each run to one.
  EXPECT_TRUE(st_->lease_stale_runs("server-b", t0 + 40, t0 + 100, 100).empty());
  auto other = open();
  std::vector<PendingRun> got[2];
  std::thread x([&] { got[0] = st_->lease_stale_runs("server-b", t0 + 60, t0 + 100, 100); });
  std::thread y([&] { got[1] = other->lease_stale_runs("server-c", t0 + 60, t0 + 100, 100); });
  x.join();
  y.join();
  std::set<int64_t> seen;
  for (auto& g : got)
    for (auto& p : g) {
      EXPECT_TRUE(seen.insert(p.id).second) << "run " << p.id << " taken twice";
      EXPECT_EQ(p.seed, 9u);
      EXPECT_EQ(p.replay, "hookpop-replay 1\n");
    }
  // Together with the check for duplicates, this shows that no run was left out by both servers.
  EXPECT_EQ(seen.size(), ids.size());
  // The first server, back from a pause, may no longer decide them.
  EXPECT_FALSE(st_->finish_run(ids[0], "server-a", RunState::Verified, "", t0 + 70));
  // Which server got the first run depends on the race, so its owner is looked up in the first
  // list and is otherwise server-c.
  std::string taker = "server-c";
  for (auto& p : got[0])
    if (p.id == ids[0]) taker = "server-b";
  EXPECT_TRUE(st_->finish_run(ids[0], taker, RunState::Verified, "", t0 + 70));
  // Even the rightful owner cannot change a verdict once it is given.
  EXPECT_FALSE(st_->finish_run(ids[0], taker, RunState::Refused, "mismatch", t0 + 71));  // decided once
}

TEST_F(StoreTest, VerifiedOnlyTablesListRowsProvedByAVerifiedRun) {
  submit("ann", 50, KeepRule::Best, 1);
  submit("bob", 90, KeepRule::Best, 2);
  submit("cy", 70, KeepRule::Best, 3);
  auto prove = [&](const std::string& user, double score, RunState state, const std::string& reason) {
    // The ticket is from time 10 and the run from 4000 with only 60 frames, so admission passes
    // and the verdict alone makes the difference.
    RunSubmission r = run_of(user, st_->issue_ticket(game_, user, 1, 1, 10), 4000, 60, score);
    RunAdmission a = st_->admit_run(game_, r, {});
    ASSERT_EQ(a.state, RunState::Pending);
    ASSERT_TRUE(st_->finish_run(a.run, "server-a", state, reason, 4001));
  };
  prove("ann", 50, RunState::Verified, "");
  prove("bob", 90, RunState::Refused, "mismatch: the run ends with 89 coins");
  // The verified run has 71 and the row has 70, so it proves nothing about that row, which gets
  // state 0 below.
  prove("cy", 71, RunState::Verified, "");  // proves another score than the row's
  EXPECT_EQ(board(), (Board{{"bob", 90}, {"cy", 70}, {"ann", 50}}));
  auto recs = *st_->top_scores(game_, 1, 100, std::nullopt, std::nullopt);
  // In board order: bob's run was refused (3), cy's row has no matching run (0) and ann's was
  // verified (2).
  EXPECT_EQ(st_->run_states(game_, 1, recs), (std::vector<int>{3, 0, 2}));
  EXPECT_FALSE(st_->tables(game_).front().verified_only);
  ASSERT_TRUE(st_->set_verified_only(game_, 1, true));
  // Table 7 does not exist, so there is nothing to set.
  EXPECT_FALSE(st_->set_verified_only(game_, 7, true));
  EXPECT_TRUE(st_->tables(game_).front().verified_only);
  EXPECT_EQ(board(), (Board{{"ann", 50}}));
  // All three rows lie within this window, so it is the flag that cuts the list to ann's.
  EXPECT_EQ(st_->top_scores(game_, 1, 100, int64_t{0}, int64_t{10})->size(), 1u);  // time windows too
  auto runs = st_->runs(game_, 1, 10);
  ASSERT_EQ(runs.size(), 3u);
  // Runs come newest first, so bob's, the second of three, is in the middle.
  EXPECT_EQ(runs[1].reason, "mismatch: the run ends with 89 coins");
  EXPECT_EQ(runs[1].state, RunState::Refused);
}
namespace {

// Raw access to the store's own database, for filling a board fast and for
// reading it with the plain window query the bucketed read must equal.
class RawBoard {
 public:
  explicit RawBoard(const std::string& location) {
    if (teststore::postgres()) {
      pg_ = PQconnectdb(location.c_str());
      if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg_));
    } else if (sqlite3_open(location.c_str(), &lite_) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + location);
    }
  }
  ~RawBoard() {
    if (pg_) PQfinish(pg_);
    if (lite_) sqlite3_close(lite_);
  }
  void exec(const std::string& sql) {
    if (pg_) {
      PGresult* r = PQexec(pg_, sql.c_str());
      bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      // The message belongs to the result, so it is copied before PQclear frees it. The SQLite
      // branch does the same with its error text.
      std::string msg = PQresultErrorMessage(r);
      PQclear(r);
      if (!ok) throw std::runtime_error(msg);
    } else {
      char* err = nullptr;
      if (sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
      }
    }
  }
  // user, score, at rows of the query, as text lines.
  std::vector<std::string> rows(const std::string& sql) {
    // Scores pass through a double and to_string on both backends, so 42 reads 42.000000 whichever
    // one answered, and the lines can be compared with those built from the store's records.
    std::vector<std::string> out;
    if (pg_) {
      PGresult* r = PQexec(pg_, sql.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(msg);
      }
      for (int i = 0; i < PQntuples(r); ++i)
        out.push_back(std::string(PQgetvalue(r, i, 0)) + " " +
                      std::to_string(std::strtod(PQgetvalue(r, i, 1), nullptr)) + " " + PQgetvalue(r, i, 2));
      PQclear(r);
    } else {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
      while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + " " +
                      std::to_string(sqlite3_column_double(s, 1)) + " " + std::to_string(sqlite3_column_int64(s, 2)));
      sqlite3_finalize(s);
    }
    return out;
  }

 private:
  PGconn* pg_ = nullptr;
  sqlite3* lite_ = nullptr;
};

// A window read gives the same rows, in the same order, as reading every row
// of the window and sorting them: on random boards with ties, negative and
// clustered times, bucket edges, open ends, another table beside, and limits
// below and above the window's size.
TEST_F(StoreTest, BucketedWindowReadsEqualThePlainQuery) {
  // A fixed seed gives the same board on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261225);
  st_->create_table(game_, 2, Order::Ascending);
  submit("seed", 1, KeepRule::Every, 5);  // makes table 1, descending
  RawBoard raw(path_);
  const int64_t base = 1700000000;
  auto time_of = [&](int kind) -> int64_t {
    switch (kind) {
      case 0:
        return base + static_cast<int64_t>(rng() % (1u << 22));  // spread over ~48 days
      case 1:
        return base + static_cast<int64_t>(rng() % 64);  // a crowded minute
      case 2:
        // Clearing the low 12 bits rounds down to a multiple of 4,096 seconds. For this base that
        // is 1699999744, so the times fall on the edge, one second before it or one after.
        return ((base >> 12) << 12) + static_cast<int64_t>(rng() % 3) - 1;  // about a bucket edge
      default:
        return -static_cast<int64_t>(rng() % 100000);  // before 1970
    }
  };
  std::string sql;
  // One transaction for all 6,000 rows, as committing them singly would be slow.
  raw.exec("BEGIN");
  for (int i = 0; i < 6000; ++i) {
    const int table = i % 5 == 0 ? 2 : 1;
    const int score = static_cast<int>(rng() % 500);  // many ties
    // About seven rows in ten are spread wide, and the rest are shared among the crowded minute,
    // the bucket edge and the times before 1970.
    const int64_t at = time_of(static_cast<int>(rng() % 10) < 7 ? 0 : static_cast<int>(rng() % 3) + 1);
    // These rows bypass the store, so they must carry the rank key it would have written: a score
    // of 120 is -120 in table 1 and 120 in table 2.
    const double rank = table == 1 ? -score : score;
    raw.exec("INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) VALUES (" +
             std::to_string(game_) + ", " + std::to_string(table) + ", 'u" + std::to_string(i) + "', 'u" +
             std::to_string(i) + "', " + std::to_string(score) + ", " + std::to_string(rank) + ", " +
             std::to_string(at) + ", 1)");
  }
  raw.exec("COMMIT");
  // Refreshes the planner's statistics, which do not yet reflect the bulk load.
  if (teststore::postgres()) raw.exec("ANALYZE scores");

  // The reference answer. An open end becomes the smallest or largest 64-bit time, and equal ranks
  // fall back on the id, which is the order of arrival.
  auto plain = [&](int table, int limit, std::optional<int64_t> from, std::optional<int64_t> to) {
    return raw.rows("SELECT user_name, score, at FROM scores WHERE game_id = " + std::to_string(game_) +
                    " AND table_id = " + std::to_string(table) +
                    " AND at >= " + std::to_string(from.value_or(std::numeric_limits<int64_t>::min())) +
                    " AND at <= " + std::to_string(to.value_or(std::numeric_limits<int64_t>::max())) +
                    " ORDER BY rank_key, id LIMIT " + std::to_string(limit));
  };
  auto bucketed = [&](int table, int limit, std::optional<int64_t> from, std::optional<int64_t> to) {
    std::vector<std::string> out;
    auto recs = st_->top_scores(game_, table, limit, from, to);
    // Built in the same form as the lines from RawBoard. The user names differ from row to row, so
    // two tied rows in the wrong order show up as a difference.
    for (const auto& r : *recs) out.push_back(r.user + " " + std::to_string(r.score) + " " + std::to_string(r.at));
    return out;
  };
  struct Case {
    std::optional<int64_t> from, to;
  };
  // Windows chosen for their edges: open and nearly unbounded ends, a span across time zero, parts
  // of the crowded minute, two seconds on either side of a bucket edge, and two windows that must
  // come back empty.
  std::vector<Case> cases = {{std::nullopt, base + 1000},
                             {base + 1000, std::nullopt},
                             {std::numeric_limits<int64_t>::min() + 1, std::numeric_limits<int64_t>::max() - 1},
                             {-50000, 50000},
                             {base, base + 63},
                             {base + 10, base + 20},
                             {((base >> 12) << 12) - 1, ((base >> 12) << 12)},
                             {base + (1 << 22), base + (1 << 23)},  // past every row
                             {base + 5, base + 4}};                 // from after to
  for (int i = 0; i < 150; ++i) {
    int64_t a = time_of(static_cast<int>(rng() % 4)), b = time_of(static_cast<int>(rng() % 4));
    // Puts the ends in order, since a window that runs backwards is empty and is covered above.
    if (a > b) std::swap(a, b);
    cases.push_back({a, b});
  }
  // Counts the reads that filled their limit. 159 windows, two tables and two limits make 636
  // reads, and more than 159 of them must be full, or the test would hardly touch the point where
  // a read may stop early.
  size_t long_ones = 0;
  for (const Case& c : cases)
    for (int table : {1, 2})
      for (int limit : {100, 7}) {
        auto want = plain(table, limit, c.from, c.to);
        long_ones += want.size() == static_cast<size_t>(limit);
        ASSERT_EQ(bucketed(table, limit, c.from, c.to), want) << "table " << table << " limit " << limit << " from "
                                                              << c.from.value_or(-1) << " to " << c.to.value_or(-1);
      }
  EXPECT_GT(long_ones, cases.size());  // most windows hold more rows than the limit
}

}  // namespace
