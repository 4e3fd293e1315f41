/*
 * Keeps the game data in one SQLite file in WAL mode. Reads borrow a pooled connection through
 * Reader, while changes are handed as functions to one Writer, which runs them on a connection of
 * its own and undoes the work of a function that returns false. The Writer must be built first,
 * because its connection creates and migrates the file that the read connections open without the
 * create flag. Score and run decisions are taken by the rules functions inside the write that
 * carries them out. Counters shared by all callers feed the metrics.
 */
#include "server/store/sqlite/sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "server/store/rules.h"
#include "server/store/sqlite/db.h"
#include "server/store/sqlite/writer.h"
#include "server/store/time_buckets.h"

namespace tarvexd::store {
namespace {

// Users are keyed by their lower-case name.
std::string lower_key(const std::string& s) {
  std::string out = s;
  // Only the bytes A to Z change, whatever the locale, so "BoB7" gives "bob7" and the bytes of a
  // UTF-8 letter outside ASCII pass through as they are. The result is compared with stored
  // user_key values, so another folding here would stop finding existing rows.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using sqlite::Db;
using sqlite::Stmt;

// Brings the schema up to the length of the migration list in one transaction, so a failing step
// leaves the database at the version it had. The version is user_version in the file itself: 0 for
// a new file, then the number of entries applied.
void migrate(Db& db) {
  const auto& steps = sqlite_migrations();
  {
    // A database already at this version needs no write lock: a start must
    // not wait for another process that holds one (a backup, the admin CLI).
    Stmt q(db, "PRAGMA user_version");
    // The statement lives in its own block so that it is reset before the transaction below
    // begins.
    if (q.step() && q.i64(0) == static_cast<int64_t>(steps.size())) return;
  }
  // IMMEDIATE takes the write lock before the version is read again. Another process may have
  // migrated between the unlocked check and this point; going by the first reading would run its
  // steps twice, and a CREATE TABLE would fail.
  db.exec("BEGIN IMMEDIATE");
  try {
    int version = 0;
    {
      Stmt q(db, "PRAGMA user_version");
      if (q.step()) version = static_cast<int>(q.i64(0));
    }
    // A file from a newer schema is refused rather than used: the loop would find nothing to do,
    // and the statements below would run against tables they were not written for.
    if (version > static_cast<int>(steps.size()))
      throw StoreError("database schema version " + std::to_string(version) + " is newer than this tarvexd knows");
    // Entry v moves version v to v + 1. With six entries and a database at version 4, entries 4
    // and 5 run and the version ends at 6.
    for (size_t v = static_cast<size_t>(version); v < steps.size(); ++v) {
      db.exec(steps[v]);
      db.exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    }
    db.exec("COMMIT");
  } catch (...) {
    // Called on the raw handle because Db::exec throws, which would replace the error being
    // reported.
    sqlite3_exec(db.raw, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// At synchronous = NORMAL: the writer syncs the WAL itself, off the commit.
std::unique_ptr<Db> open_writer(const SqliteOptions& opt) {
  // The flags are sync_full off and create on; this is the one place that may create the file.
  auto db = std::make_unique<Db>(opt.path, false, true);
  {
    Stmt q(*db, "PRAGMA journal_mode = WAL");
    if (!q.step() || q.text(0) != "wal") throw StoreError("the database cannot use WAL");
  }
  migrate(*db);
  return db;
}

// A steady clock, so a change of the system time cannot give a negative span, which would become a
// huge unsigned number.
uint64_t since_ns(std::chrono::steady_clock::time_point t0) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

// Functions passed to write may capture locals by reference, since the call returns after they
// have run and its results are read then. Functions passed to post outlive the call and must
// capture by value. A method should not take a second Reader while it holds one: with a pool of
// one connection it would wait for itself.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const SqliteOptions& opt)
      : opt_(opt),
        writer_(std::make_unique<sqlite::Writer>(open_writer(opt), opt.path, opt.sync_full, opt.wal_restart_frames)) {}

  // --- games -------------------------------------------------------------

  std::optional<Game> game_by_token(const std::string& digest) override {
    // The Reader is declared before the statement here and in the other reads, so the statement is
    // reset before the connection goes back to the pool. The other order would touch a connection
    // that another thread may already have.
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games WHERE token_digest = ?");
    q.bind_blob(digest);
    if (!q.step()) return std::nullopt;
    return Game{q.i64(0), q.text(1)};
  }

  std::optional<Game> create_game(const std::string& name, const std::string& digest, int64_t now) override {
    std::optional<Game> g;
    write([&](Db& db) {
      // Both the name and the token digest are unique, so a clash on either inserts nothing and
      // the caller gets nullopt. The change count tells the two outcomes apart; the last rowid
      // alone would still hold the id of an earlier insert.
      Stmt q(db, "INSERT OR IGNORE INTO games (name, token_digest, created) VALUES (?, ?, ?)");
      q.bind(name).bind_blob(digest).bind(now).run();
      if (q.changes() > 0) g = Game{sqlite3_last_insert_rowid(db.raw), name};
      return true;
    });
    return g;
  }

  std::optional<Game> game_by_name(const std::string& name) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games WHERE name = ?");
    q.bind(name);
    if (!q.step()) return std::nullopt;
    return Game{q.i64(0), q.text(1)};
  }

  std::vector<Game> games() override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games ORDER BY id");
    std::vector<Game> out;
    while (q.step()) out.push_back({q.i64(0), q.text(1)});
    return out;
  }

  void count_play(int64_t game) override {
    // Not waited for: the version check starts every client, and a count is
    // not worth holding a start up while another process locks the file.
    writer_->post([game](Db& db) {
      // The id is captured by value because this may run after count_play has returned. An unknown
      // game matches no row and passes unnoticed.
      Stmt(db, "UPDATE games SET play_count = play_count + 1 WHERE id = ?").bind(game).run();
      return true;
    });
  }

  int64_t play_count(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT play_count FROM games WHERE id = ?");
    q.bind(game);
    return q.step() ? q.i64(0) : 0;
  }

  // --- tables ------------------------------------------------------------

  bool create_table(int64_t game, int table, Order order) override {
    bool made = false;
    write([&](Db& db) {
      // An existing table keeps the order it was made with, even when another is asked for, and
      // the answer is then false. Changing the order in place would leave stored rank_key values
      // with the wrong sign.
      Stmt q(db, "INSERT OR IGNORE INTO score_tables (game_id, table_id, descending) VALUES (?, ?, ?)");
      q.bind(game).bind(table).bind(order == Order::Descending ? 1 : 0).run();
      made = q.changes() > 0;
      return true;
    });
    return made;
  }

  std::vector<TableInfo> tables(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT table_id, descending, verified_only FROM score_tables WHERE game_id = ? ORDER BY table_id");
    q.bind(game);
    std::vector<TableInfo> out;
    while (q.step())
      out.push_back({static_cast<int>(q.i64(0)), q.i64(1) ? Order::Descending : Order::Ascending, q.i64(2) != 0});
    return out;
  }

  bool set_verified_only(int64_t game, int table, bool on) override {
    bool found = false;
    write([&](Db& db) {
      Stmt q(db, "UPDATE score_tables SET verified_only = ? WHERE game_id = ? AND table_id = ?");
      q.bind(on ? 1 : 0).bind(game).bind(table).run();
      // SQLite counts the rows an UPDATE matched, changed or not, so setting the flag to the value
      // it already has still reports the table as found.
      found = q.changes() > 0;
      return true;
    });
    return found;
  }

  // --- runs --------------------------------------------------------------

  int64_t issue_ticket(int64_t game, const std::string& user_key, int table, uint64_t seed, int64_t now) override {
    int64_t id = 0;
    write([&](Db& db) {
      Stmt q(db, "INSERT INTO tickets (game_id, table_id, user_key, seed, issued) VALUES (?, ?, ?, ?, ?)");
      // SQLite integers are signed, so the seed is stored by its bits: 2^64 - 1 is kept as -1, and
      // the cast back in admit_run and lease_stale_runs restores it.
      q.bind(game).bind(table).bind(user_key).bind(static_cast<int64_t>(seed)).bind(now).run();
      id = sqlite3_last_insert_rowid(db.raw);
      return true;
    });
    return id;
  }

  // Reads the ticket, asks the rules and records the run in one write, so two runs naming the same
  // ticket cannot both find it unredeemed. Refused runs are recorded too, with their reason.
  RunAdmission admit_run(int64_t game, const RunSubmission& r, const RunLimits& limits) override {
    RunAdmission out;
    write([&](Db& db) {
      rules::TicketView t;
      uint64_t seed = 0;
      {
        // The game is part of the look-up, so a ticket issued for another game counts as not
        // found, and the run is then recorded with seed 0.
        Stmt q(db, "SELECT user_key, table_id, issued, redeemed, seed FROM tickets WHERE id = ? AND game_id = ?");
        q.bind(r.ticket).bind(game);
        if (q.step()) {
          t = {true, q.text(0), static_cast<int>(q.i64(1)), q.i64(2), q.i64(3) != 0};
          seed = static_cast<uint64_t>(q.i64(4));
        }
      }
      rules::RunDecision d = rules::admit_run(r, t, r.at, limits);
      // Redeeming does not mean accepted: an expired ticket, an unreadable run or one that came
      // too fast also uses its ticket up. The time is stored rather than a flag, and any value but
      // 0 reads as redeemed.
      if (d.redeem) Stmt(db, "UPDATE tickets SET redeemed = ? WHERE id = ?").bind(r.at).bind(r.ticket).run();
      Stmt q(db,
             "INSERT INTO runs (game_id, table_id, user_key, user_name, score, ticket, seed, state, reason, at, "
             "owner, lease_until, replay) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      // Only a pending run has work left, so only it keeps its owner, lease and replay. Other rows
      // get empty values, which keeps their replays out of the database.
      const bool pending = d.state == RunState::Pending;
      q.bind(game)
          .bind(r.table)
          .bind(r.user_key)
          .bind(r.user_name)
          .bind(r.score)
          .bind(r.ticket)
          .bind(static_cast<int64_t>(seed))
          .bind(static_cast<int>(d.state))
          .bind(d.reason)
          .bind(r.at)
          .bind(pending ? r.owner : std::string())
          .bind(pending ? r.lease_until : int64_t{0})
          .bind(pending ? r.replay : std::string())
          .run();
      out = {sqlite3_last_insert_rowid(db.raw), d.state, d.reason, seed};
      return true;
    });
    return out;
  }

  // Takes over pending runs whose lease has run out, lowest id first and at most max of them.
  // Choosing and re-leasing happen in one write, so two callers cannot be handed the same run
  // while its new lease lasts. A lease ending exactly at now is not yet stale.
  std::vector<PendingRun> lease_stale_runs(const std::string& owner, int64_t now, int64_t lease_until,
                                           size_t max) override {
    std::vector<PendingRun> out;
    write([&](Db& db) {
      {
        Stmt q(db,
               "SELECT id, game_id, table_id, user_key, user_name, score, ticket, seed, replay FROM runs "
               "WHERE state = 1 AND lease_until < ? ORDER BY id LIMIT ?");
        q.bind(now).bind(static_cast<int64_t>(max));
        // The rows are collected before any is updated: the updates change lease_until, which the
        // index on pending runs is ordered by, and would disturb a scan still under way.
        while (q.step())
          out.push_back({q.i64(0), q.i64(1), static_cast<int>(q.i64(2)), q.text(3), q.text(4), q.dbl(5), q.i64(6),
                         static_cast<uint64_t>(q.i64(7)), q.text(8)});
      }
      for (const PendingRun& p : out)
        Stmt(db, "UPDATE runs SET owner = ?, lease_until = ? WHERE id = ?")
            .bind(owner)
            .bind(lease_until)
            .bind(p.id)
            .run();
      return true;
    });
    return out;
  }

  bool finish_run(int64_t run, const std::string& owner, RunState state, const std::string& reason,
                  int64_t now) override {
    bool done = false;
    write([&](Db& db) {
      // The replay goes once the run is decided: a verified run is proved, a
      // refused one is told by its reason, and neither is played again.
      Stmt q(db,
             "UPDATE runs SET state = ?, reason = ?, verified_at = ?, replay = '' "
             "WHERE id = ? AND state = 1 AND owner = ?");
      // The run must still be pending and held by this owner. A worker that lost its lease to
      // another, or reports a second time, matches no row and gets false, so a late verdict cannot
      // replace the current one.
      q.bind(static_cast<int>(state)).bind(reason).bind(now).bind(run).bind(owner).run();
      done = q.changes() > 0;
      return true;
    });
    return done;
  }

  std::vector<RunRecord> runs(int64_t game, int table, size_t limit) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT id, table_id, user_name, score, state, reason, ticket, at, verified_at FROM runs "
           "WHERE game_id = ? AND table_id = ? ORDER BY id DESC LIMIT ?");
    q.bind(game).bind(table).bind(static_cast<int64_t>(limit));
    std::vector<RunRecord> out;
    while (q.step())
      out.push_back({q.i64(0), static_cast<int>(q.i64(1)), q.text(2), q.dbl(3), static_cast<RunState>(q.i64(4)),
                     q.text(5), q.i64(6), q.i64(7), q.i64(8)});
    return out;
  }

  // Gives one state for each row, in the order of the rows, and 0 where no run matches. A user may
  // have sent several runs with the same score, so the strongest is chosen: a refused and a
  // verified run together give 2.
  std::vector<int> run_states(int64_t game, int table, const std::vector<ScoreRecord>& rows) override {
    Reader r(*this);
    std::vector<int> out;
    out.reserve(rows.size());
    for (const ScoreRecord& row : rows) {
      // Ranked: verified 2, pending 1, unverifiable 4, refused 3.
      Stmt q(r.db(),
             "SELECT state FROM runs WHERE game_id = ? AND table_id = ? AND user_key = ? AND score = ? "
             "ORDER BY CASE state WHEN 2 THEN 0 WHEN 1 THEN 1 WHEN 4 THEN 2 ELSE 3 END LIMIT 1");
      // Score rows carry the display name, while runs are found by user key, so the name is folded
      // first. The score is compared exactly, which works because both tables store the submitted
      // double unchanged.
      q.bind(game).bind(table).bind(lower_key(row.user)).bind(row.score);
      out.push_back(q.step() ? static_cast<int>(q.i64(0)) : 0);
    }
    return out;
  }

  bool submit_score(int64_t game, const ScoreSubmission& s, bool create_missing) override {
    // The shortcut applies to Best alone, since the other rules insert a row for each accepted
    // submission. Its read connection is back in the pool before the wait for the disk begins.
    if (s.rule == KeepRule::Best && keeps_best(game, s)) {
      writer_->wait_durable();  // the row it saw may still be on its way to disk
      return true;
    }
    bool ok = true;
    write([&](Db& db) {
      // The result serves twice: it tells the writer whether to keep the work, and the caller
      // whether the score was accepted. False means a guest under a registered name, or a missing
      // table that may not be made.
      ok = apply_submission(db, game, s, create_missing);
      return ok;
    });
    return ok;
  }

  // The best `limit` rows of [lo, hi] by rank: the window is cut into time
  // buckets (time_buckets.h), the best rows of each are read from its level's
  // index with the running cut-off of the best found so far, and only the
  // rows that win are fetched whole.
  static void window_rows(Db& db, int64_t game, int table, int limit, int64_t lo, int64_t hi,
                          std::vector<ScoreRecord>& out) {
    // With no room for a row, best would stay empty and yet count as full, and best.back() below
    // would read from an empty vector.
    if (limit <= 0) return;
    // Every piece from one snapshot, as the single query read them.
    struct Snapshot {
      Db& db;
      explicit Snapshot(Db& d) : db(d) { db.exec("BEGIN"); }
      // A destructor must not throw, so the raw call is used instead of Db::exec. The transaction
      // has to end here in any case, or the connection would return to the pool with it open and
      // later readers would see old data.
      ~Snapshot() { sqlite3_exec(db.raw, "COMMIT", nullptr, nullptr, nullptr); }
    } snapshot(db);
    {
      // Narrowed to the rows there are, so an open end costs nothing.
      // One end at a time: SQLite reads MIN and MAX together by a scan.
      Stmt a(db,
             "SELECT at FROM scores INDEXED BY scores_time "
             "WHERE game_id = ? AND table_id = ? AND at >= ? AND at <= ? ORDER BY at LIMIT 1");
      a.bind(game).bind(table).bind(lo).bind(hi);
      if (!a.step()) return;
      Stmt z(db,
             "SELECT at FROM scores INDEXED BY scores_time "
             "WHERE game_id = ? AND table_id = ? AND at >= ? AND at <= ? ORDER BY at DESC LIMIT 1");
      z.bind(game).bind(table).bind(lo).bind(hi);
      if (!z.step()) return;
      // For stored times 1000 to 5000, a window from the lowest int64 to 4000 shrinks to 1000 and
      // the last row at or before 4000. The pieces are then cut from that span and not from the
      // whole integer range.
      lo = a.i64(0);
      hi = z.i64(0);
    }
    // The shift is written into the text since SQLite matches an index on an expression against
    // the same expression in the query, which a bound value would not be. The texts are static
    // because prepare caches by address. As an example, time 1000 at shift 4 lies in bucket 62,
    // which covers 992 to 1007.
    static const char* const kBucketSql[kBucketLevels] = {
#define BUCKET_SQL(s)                                                                                            \
  "SELECT rank_key, id FROM scores INDEXED BY scores_at" #s " WHERE game_id = ? AND table_id = ? AND (at >> " #s \
  ") = ? AND (rank_key, id) < (?, ?)"                                                                            \
  " ORDER BY rank_key, id LIMIT ?"
        BUCKET_SQL(4), BUCKET_SQL(8), BUCKET_SQL(12), BUCKET_SQL(16), BUCKET_SQL(20), BUCKET_SQL(24), BUCKET_SQL(28),
#undef BUCKET_SQL
    };
    // Orders as the SQL does, by rank_key and then id, so of two equal scores the earlier row
    // comes first. The merge below relies on the two orders being the same.
    struct Key {
      double rank;
      int64_t id;
      bool operator<(const Key& o) const { return rank < o.rank || (rank == o.rank && id < o.id); }
    };
    std::vector<Key> best, merged, got;
    for (const WindowPiece& p : window_pieces(lo, hi)) {
      // Only rows better than the worst of a full list can still get in.
      const bool full = static_cast<int>(best.size()) >= limit;
      // Until the list is full, the largest possible pair lets the rows through.
      const Key cut =
          full ? best.back() : Key{std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()};
      got.clear();
      // Shift 0 marks a piece given by plain times, where no whole bucket fits. Its rows are found
      // by time and then sorted by rank.
      if (p.shift == 0) {
        Stmt q(db,
               "SELECT rank_key, id FROM scores INDEXED BY scores_time "
               "WHERE game_id = ? AND table_id = ? AND at >= ? AND at <= ? AND (rank_key, id) < (?, ?) "
               "ORDER BY rank_key, id LIMIT ?");
        q.bind(game).bind(table).bind(p.lo).bind(p.hi).bind(cut.rank).bind(cut.id).bind(limit);
        while (q.step()) got.push_back({q.dbl(0), q.i64(1)});
      } else {
        // The first text belongs to the first level above the plain pieces, hence the minus one:
        // with a step of 4, shift 12 gives index 2, the scores_at12 query.
        Stmt q(db, kBucketSql[p.shift / kBucketStep - 1]);
        q.bind(game).bind(table).bind(p.bucket).bind(cut.rank).bind(cut.id).bind(limit);
        while (q.step()) got.push_back({q.dbl(0), q.i64(1)});
      }
      if (got.empty()) continue;
      merged.clear();
      // Both lists are already sorted, so one pass joins them. The pieces must not overlap, as
      // nothing here removes a row that turns up twice.
      std::merge(best.begin(), best.end(), got.begin(), got.end(), std::back_inserter(merged));
      if (static_cast<int>(merged.size()) > limit) merged.resize(static_cast<size_t>(limit));
      best.swap(merged);
    }
    out.reserve(best.size());
    for (const Key& k : best) {
      // Names and times are read for the winners alone, by primary key. The snapshot is still
      // open, so a row chosen above cannot have been deleted in between.
      Stmt row(db, "SELECT user_name, score, at FROM scores WHERE id = ?");
      row.bind(k.id);
      if (row.step()) out.push_back({row.text(0), row.dbl(1), row.i64(2)});
    }
  }

  // Chooses one of three reads: a walk checked against verified runs, the plain ranking, or the
  // time window. Both window ends are inclusive, and an absent end is open.
  std::optional<std::vector<ScoreRecord>> top_scores(int64_t game, int table, int limit, std::optional<int64_t> from,
                                                     std::optional<int64_t> to) override {
    Reader r(*this);
    bool verified_only = false;
    {
      Stmt q(r.db(), "SELECT verified_only FROM score_tables WHERE game_id = ? AND table_id = ?");
      q.bind(game).bind(table);
      // A table that does not exist gives nullopt, while one without matching rows gives an empty
      // list.
      if (!q.step()) return std::nullopt;
      verified_only = q.i64(0) != 0;
    }
    std::vector<ScoreRecord> out;
    if (verified_only) {
      // Down the ranking, each row kept when a verified run of its user
      // proves its score (one index probe a row).
      const int64_t lo = from.value_or(std::numeric_limits<int64_t>::min());
      const int64_t hi = to.value_or(std::numeric_limits<int64_t>::max());
      // The named index delivers rows in rank order, so the walk can stop as soon as the limit is
      // filled. A row without a verified run does not count towards the limit; the next one moves
      // up. The bare column names in the outer WHERE belong to scores.
      Stmt q(r.db(),
             "SELECT user_name, score, at FROM scores s INDEXED BY scores_rank "
             "WHERE game_id = ? AND table_id = ? AND at >= ? AND at <= ? AND EXISTS (SELECT 1 FROM runs v "
             "WHERE v.game_id = s.game_id AND v.table_id = s.table_id AND v.user_key = s.user_key "
             "AND v.score = s.score AND v.state = 2) ORDER BY rank_key, id LIMIT ?");
      q.bind(game).bind(table).bind(lo).bind(hi).bind(limit);
      while (q.step()) out.push_back({q.text(0), q.dbl(1), q.i64(2)});
    } else if (!from && !to) {
      // The scores_rank index holds the three columns read here as well as the order, so the
      // answer needs no sort and no look at the table itself.
      Stmt q(r.db(),
             "SELECT user_name, score, at FROM scores WHERE game_id = ? AND table_id = ? "
             "ORDER BY rank_key, id LIMIT ?");
      q.bind(game).bind(table).bind(limit);
      while (q.step()) out.push_back({q.text(0), q.dbl(1), q.i64(2)});
    } else {
      window_rows(r.db(), game, table, limit, from.value_or(std::numeric_limits<int64_t>::min()),
                  to.value_or(std::numeric_limits<int64_t>::max()), out);
    }
    return out;
  }

  // --- achievements ------------------------------------------------------

  bool add_achievement(int64_t game, int64_t id, const std::string& title) override {
    write([&](Db& db) {
      // Adding an id again replaces its title. The row itself stays, as the earned rows that refer
      // to it require; a delete followed by an insert would clash with that reference.
      Stmt(db,
           "INSERT INTO achievements (game_id, ach_id, title) VALUES (?, ?, ?) "
           "ON CONFLICT (game_id, ach_id) DO UPDATE SET title = excluded.title")
          .bind(game)
          .bind(id)
          .bind(title)
          .run();
      return true;
    });
    return true;
  }

  std::vector<Achievement> achievements(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT ach_id, title FROM achievements WHERE game_id = ? ORDER BY ach_id");
    q.bind(game);
    std::vector<Achievement> out;
    while (q.step()) out.push_back({q.i64(0), q.text(1)});
    return out;
  }

  std::vector<int64_t> earned(int64_t game, int64_t user) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT ach_id FROM earned WHERE game_id = ? AND user_id = ? ORDER BY ach_id");
    q.bind(game).bind(user);
    std::vector<int64_t> out;
    while (q.step()) out.push_back(q.i64(0));
    return out;
  }

  bool earn(int64_t game, int64_t user, int64_t ach, int64_t now) override {
    bool known = false;
    write([&](Db& db) {
      {
        Stmt q(db, "SELECT 1 FROM achievements WHERE game_id = ? AND ach_id = ?");
        q.bind(game).bind(ach);
        // Leaves known at false, which tells the caller that the game has no such achievement.
        if (!q.step()) return false;
      }
      known = true;
      // Earning twice keeps the first time and still returns true. IGNORE covers the duplicate key
      // but not a foreign key, so an unknown user makes the statement fail.
      Stmt(db, "INSERT OR IGNORE INTO earned (game_id, user_id, ach_id, at) VALUES (?, ?, ?, ?)")
          .bind(game)
          .bind(user)
          .bind(ach)
          .bind(now)
          .run();
      return true;
    });
    return known;
  }

  // --- shared INI --------------------------------------------------------

  std::vector<IniEntry> game_ini(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT section, key, value FROM game_ini WHERE game_id = ? ORDER BY section, key");
    q.bind(game);
    std::vector<IniEntry> out;
    while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2)});
    return out;
  }

  bool merge_game_ini(int64_t game, const std::vector<IniEntry>& entries, size_t max_entries) override {
    bool ok = false;
    write([&](Db& db) {
      for (const auto& e : entries)
        Stmt(db,
             "INSERT INTO game_ini (game_id, section, key, value) VALUES (?, ?, ?, ?) "
             "ON CONFLICT (game_id, section, key) DO UPDATE SET value = excluded.value")
            .bind(game)
            .bind(e.section)
            .bind(e.key)
            .bind(e.value)
            .run();
      // Counted after the upserts, since beforehand it is not known which keys are new. At a
      // maximum of 100 with 99 stored, one known and one new key give 100 and stay; two new keys
      // give 101 and the whole merge is undone, replaced values included.
      Stmt q(db, "SELECT COUNT(*) FROM game_ini WHERE game_id = ?");
      q.bind(game).step();
      ok = rules::within_limit(q.i64(0), max_entries);  // over the limit: undone
      return ok;
    });
    return ok;
  }

  // --- statistics --------------------------------------------------------

  std::vector<CustomStat> custom_stats(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT stat_id, value FROM custom_stats WHERE game_id = ? ORDER BY stat_id");
    q.bind(game);
    std::vector<CustomStat> out;
    while (q.step()) out.push_back({q.i64(0), q.dbl(1)});
    return out;
  }

  bool set_custom_stat(int64_t game, int64_t id, double value, size_t max_stats) override {
    bool ok = false;
    write([&](Db& db) {
      Stmt(db,
           "INSERT INTO custom_stats (game_id, stat_id, value) VALUES (?, ?, ?) "
           "ON CONFLICT (game_id, stat_id) DO UPDATE SET value = excluded.value")
          .bind(game)
          .bind(id)
          .bind(value)
          .run();
      // Replacing a statistic at the limit still works, as the count does not grow. If the stored
      // count is already over max_stats, even a replacement is undone.
      Stmt q(db, "SELECT COUNT(*) FROM custom_stats WHERE game_id = ?");
      q.bind(game).step();
      ok = rules::within_limit(q.i64(0), max_stats);
      return ok;
    });
    return ok;
  }

  void touch_presence(int64_t game, const std::string& key, const std::string& name, int64_t now) override {
    // The throttle takes the stamp as written as soon as it says yes, so a second request within
    // 30 seconds stops here even if the first stamp is still queued.
    if (!presence_.due(game, key, now)) return;
    // Not waited for: a stamp lost in a crash costs nothing, and the writer
    // keeps the order, so this request's own later writes come after it.
    writer_->post([game, key, name, now](Db& db) {
      Stmt(db,
           "INSERT INTO presence (game_id, user_key, name, last_seen) VALUES (?, ?, ?, ?) "
           "ON CONFLICT (game_id, user_key) DO UPDATE SET name = excluded.name, "
           "last_seen = excluded.last_seen")
          .bind(game)
          .bind(key)
          .bind(name)
          .bind(now)
          .run();
      return true;
    });
  }

  void drop_presence(int64_t game, const std::string& key) override {
    // Without this, a user who leaves and returns within 30 seconds would be taken as freshly
    // stamped and stay off the list although the row is gone.
    presence_.forget(game, key);
    write([&](Db& db) {
      Stmt(db, "DELETE FROM presence WHERE game_id = ? AND user_key = ?").bind(game).bind(key).run();
      return true;
    });
  }

  std::vector<std::string> playing(int64_t game, int64_t since) override {
    Reader r(*this);
    // The cut to 100 names falls on those seen longest ago, and the key settles ties so that the
    // order is stable.
    Stmt q(r.db(),
           "SELECT name FROM presence WHERE game_id = ? AND last_seen >= ? "
           "ORDER BY last_seen DESC, user_key LIMIT 100");
    q.bind(game).bind(since);
    std::vector<std::string> out;
    while (q.step()) out.push_back(q.text(0));
    return out;
  }

  // --- accounts ----------------------------------------------------------

  bool create_account(const NewAccount& a) override {
    // Makes the user, the first profile entries and the removal of guest scores one step. A
    // failure on the way leaves no account behind, so the name can be tried again.
    bool made = false;
    write([&](Db& db) {
      Stmt q(db,
             "INSERT OR IGNORE INTO users (name, name_key, password_hash, joined) "
             "VALUES (?, ?, ?, ?)");
      q.bind(a.name).bind(a.key).bind(a.password_hash).bind(a.joined).run();
      // The key is taken: nothing has been written, and made stays false for the caller.
      if (q.changes() == 0) return true;
      const int64_t id = sqlite3_last_insert_rowid(db.raw);
      for (const auto& kv : a.profile)
        Stmt(db, "INSERT OR REPLACE INTO profile (user_id, key, value) VALUES (?, ?, ?)")
            .bind(id)
            .bind(kv.key)
            .bind(kv.value)
            .run();
      // The index on scores leads with the table, so one delete per table.
      std::vector<std::pair<int64_t, int64_t>> boards;
      {
        Stmt t(db, "SELECT game_id, table_id FROM score_tables");
        while (t.step()) boards.emplace_back(t.i64(0), t.i64(1));
      }
      // Rows already stored under this key came from guests, as it had no account until now. They
      // go in the same transaction that registers the name; from then on apply_submission refuses
      // guests under it, so the new owner starts without a stranger's scores.
      for (auto [game, table] : boards)
        Stmt(db, "DELETE FROM scores WHERE game_id = ? AND table_id = ? AND user_key = ?")
            .bind(game)
            .bind(table)
            .bind(a.key)
            .run();
      made = true;
      return true;
    });
    return made;
  }

  std::optional<Account> account(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT id, name, password_hash, failed_logins, last_failed, joined, last_login "
           "FROM users WHERE name_key = ?");
    q.bind(key);
    if (!q.step()) return std::nullopt;
    return Account{q.i64(0), q.text(1), q.text(2), static_cast<int>(q.i64(3)), q.i64(4), q.i64(5), q.i64(6)};
  }

  void record_login_failure(int64_t user, int64_t now) override {
    write([&](Db& db) {
      // The addition is done in SQL, so two failures close together both count. A successful login
      // sets the count back to 0 in record_login.
      Stmt(db, "UPDATE users SET failed_logins = failed_logins + 1, last_failed = ? WHERE id = ?")
          .bind(now)
          .bind(user)
          .run();
      return true;
    });
  }

  // Clears the failure count, stores the new session and trims the older ones in one write.
  void record_login(int64_t user, const Session& s, int64_t now, int max_sessions) override {
    write([&](Db& db) {
      Stmt(db, "UPDATE users SET failed_logins = 0, last_login = ? WHERE id = ?").bind(now).bind(user).run();
      Stmt(db,
           "INSERT INTO sessions (checksum_digest, user_id, game_id, created, last_used) "
           "VALUES (?, ?, ?, ?, ?)")
          .bind_blob(s.checksum_digest)
          .bind(user)
          .bind(s.game_id)
          .bind(now)
          .bind(now)
          .run();
      // Keeps the newest sessions and deletes the rest. With a limit of 3 and a fourth login, the
      // oldest goes. Sessions made in the same second are told apart by rowid, the later one being
      // newer, and a limit of 0 or less still keeps one.
      Stmt(db,
           "DELETE FROM sessions WHERE user_id = ? AND rowid NOT IN (SELECT rowid FROM sessions "
           "WHERE user_id = ? ORDER BY created DESC, rowid DESC LIMIT ?)")
          .bind(user)
          .bind(user)
          .bind(std::max(1, max_sessions))
          .run();
      return true;
    });
  }

  // Use extends a session, because its age is measured from last_used and not from its creation.
  // An expired row is reported as invalid but not deleted here.
  bool session_valid(int64_t user, int64_t game, const std::string& digest, int64_t now, int64_t ttl) override {
    int64_t last_used;
    {
      // The block gives the connection back before the write below, so that waiting for the writer
      // does not keep a reader from others.
      Reader r(*this);
      Stmt q(r.db(), "SELECT last_used FROM sessions WHERE checksum_digest = ? AND user_id = ? AND game_id = ?");
      q.bind_blob(digest).bind(user).bind(game);
      if (!q.step()) return false;
      last_used = q.i64(0);
    }
    // With now at 10000 and a ttl of 3600, a last use at 6400 still passes and one at 6399 does
    // not.
    if (last_used < now - ttl) return false;
    if (last_used < now - 60) {  // stamp use at most once a minute: reads stay reads
      write([&](Db& db) {
        Stmt(db, "UPDATE sessions SET last_used = ? WHERE checksum_digest = ?").bind(now).bind_blob(digest).run();
        return true;
      });
    }
    return true;
  }

  bool end_session(int64_t user, const std::string& digest) override {
    bool ended = false;
    write([&](Db& db) {
      // The user is part of the condition, so knowing a digest is not enough to end another user's
      // session.
      Stmt q(db, "DELETE FROM sessions WHERE checksum_digest = ? AND user_id = ?");
      q.bind_blob(digest).bind(user).run();
      ended = q.changes() > 0;
      return true;
    });
    return ended;
  }

  // --- profiles ----------------------------------------------------------

  std::vector<KeyValue> profile(int64_t user) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT key, value FROM profile WHERE user_id = ? ORDER BY key");
    q.bind(user);
    std::vector<KeyValue> out;
    while (q.step()) out.push_back({q.text(0), q.text(1)});
    return out;
  }

  std::vector<KeyValue> game_profile(int64_t user, int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT key, value FROM game_profile WHERE user_id = ? AND game_id = ? ORDER BY key");
    q.bind(user).bind(game);
    std::vector<KeyValue> out;
    while (q.step()) out.push_back({q.text(0), q.text(1)});
    return out;
  }

  bool merge_profile(int64_t user, int64_t game, const std::vector<KeyValue>& prof, const std::vector<KeyValue>& data,
                     size_t max_entries) override {
    bool ok = false;
    write([&](Db& db) {
      for (const auto& kv : prof)
        Stmt(db,
             "INSERT INTO profile (user_id, key, value) VALUES (?, ?, ?) "
             "ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value")
            .bind(user)
            .bind(kv.key)
            .bind(kv.value)
            .run();
      for (const auto& kv : data)
        Stmt(db,
             "INSERT INTO game_profile (user_id, game_id, key, value) VALUES (?, ?, ?, ?) "
             "ON CONFLICT (user_id, game_id, key) DO UPDATE SET value = excluded.value")
            .bind(user)
            .bind(game)
            .bind(kv.key)
            .bind(kv.value)
            .run();
      // The limit covers this game's entries for this user. When it is exceeded, the general
      // profile entries written above are undone too, as both belong to the same transaction.
      Stmt q(db, "SELECT COUNT(*) FROM game_profile WHERE user_id = ? AND game_id = ?");
      q.bind(user).bind(game).step();
      ok = rules::within_limit(q.i64(0), max_entries);
      return ok;
    });
    return ok;
  }

  // --- avatars -----------------------------------------------------------

  bool set_avatar(const std::string& key, const std::string& png) override {
    bool done = false;
    write([&](Db& db) {
      Stmt q(db, "UPDATE users SET avatar = ? WHERE name_key = ?");
      q.bind_blob(png).bind(key).run();
      // False means that no account has this key. Replacing an avatar with the same bytes still
      // counts as done.
      done = q.changes() > 0;
      return true;
    });
    return done;
  }

  bool has_avatar(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT avatar IS NOT NULL FROM users WHERE name_key = ?");
    q.bind(key);
    return q.step() && q.i64(0) != 0;
  }

  std::optional<std::string> avatar(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT avatar FROM users WHERE name_key = ?");
    q.bind(key);
    // An unknown user and a user without an avatar both give nullopt. The null check is needed
    // because blob() returns an empty string for NULL, which would look like an avatar of no
    // bytes.
    if (!q.step() || q.null(0)) return std::nullopt;
    return q.blob(0);
  }

  // --- chat --------------------------------------------------------------

  void post_chat(int64_t game, int room, const std::string& user, const std::string& text, int64_t now) override {
    write([&](Db& db) {
      Stmt(db, "INSERT INTO chat (game_id, room, user_name, text, at) VALUES (?, ?, ?, ?, ?)")
          .bind(game)
          .bind(room)
          .bind(user)
          .bind(text)
          .bind(now)
          .run();
      return true;
    });
  }

  // Lines come newest first, by id and not by time, so those of the same second keep their order.
  // A caller that shows the oldest at the top has to reverse them.
  std::vector<ChatLine> recent_chat(int64_t game, int room, int limit) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT user_name, text, at, room FROM chat WHERE game_id = ? AND room = ? "
           "ORDER BY id DESC LIMIT ?");
    q.bind(game).bind(room).bind(limit);
    std::vector<ChatLine> out;
    while (q.step()) out.push_back({q.text(0), q.text(1), q.i64(2), static_cast<int>(q.i64(3))});
    return out;
  }

  // --- operations --------------------------------------------------------

  void save_limits(const std::vector<LimitState>& states, int64_t stale_before) override {
    write([&](Db& db) {
      for (const auto& st : states)
        Stmt(db,
             "INSERT INTO limits (key, level, at) VALUES (?, ?, ?) "
             "ON CONFLICT (key) DO UPDATE SET level = excluded.level, at = excluded.at")
            .bind(st.key)
            .bind(st.level)
            .bind(st.at)
            .run();
      // Runs after the upserts, so a state handed in with a time before stale_before is removed
      // again at once.
      Stmt(db, "DELETE FROM limits WHERE at < ?").bind(stale_before).run();
      return true;
    });
  }

  std::vector<LimitState> load_limits() override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT key, level, at FROM limits ORDER BY key");
    std::vector<LimitState> out;
    while (q.step()) out.push_back({q.text(0), q.dbl(1), q.i64(2)});
    return out;
  }

  // Applies each limit that is above zero, all in one write, and returns the number of rows
  // removed. Age goes before count, so the count limits work on what is left.
  size_t prune(const Retention& ret) override {
    size_t removed = 0;
    write([&](Db& db) {
      if (ret.every_before > 0) {
        // Rows of another kind, including the 0 of rows from before the column existed, are left
        // alone however old they are.
        Stmt q(db, "DELETE FROM scores WHERE kind = 1 AND at < ?");
        q.bind(ret.every_before).run();
        removed += static_cast<size_t>(q.changes());
      }
      if (ret.every_max > 0) {
        // The lowest-ranked go first, so pruning never changes the top of a board.
        std::vector<std::pair<int64_t, int64_t>> tables;
        {
          Stmt q(db, "SELECT game_id, table_id FROM score_tables");
          while (q.step()) tables.emplace_back(q.i64(0), q.i64(1));
        }
        // The limit holds for each table by itself. With every_max at 1000 and 1200 such rows, the
        // 200 with the highest rank_key go, and among equal scores the later ones go first. The
        // numbered parameters let game and table be bound once and used twice.
        for (auto [g, t] : tables) {
          Stmt q(db,
                 "DELETE FROM scores WHERE kind = 1 AND game_id = ?1 AND table_id = ?2 AND id NOT IN "
                 "(SELECT id FROM scores WHERE kind = 1 AND game_id = ?1 AND table_id = ?2 "
                 "ORDER BY rank_key, id LIMIT ?3)");
          q.bind(g).bind(t).bind(static_cast<int64_t>(ret.every_max)).run();
          removed += static_cast<size_t>(q.changes());
        }
      }
      if (ret.chat_before > 0) {
        Stmt q(db, "DELETE FROM chat WHERE at < ?");
        q.bind(ret.chat_before).run();
        removed += static_cast<size_t>(q.changes());
      }
      if (ret.chat_max > 0) {
        std::vector<std::pair<int64_t, int64_t>> rooms;
        {
          Stmt q(db, "SELECT DISTINCT game_id, room FROM chat");
          while (q.step()) rooms.emplace_back(q.i64(0), q.i64(1));
        }
        // The rooms were listed before the first delete, so no scan of chat is open while its rows
        // go. Each room keeps its newest lines by id.
        for (auto [g, room] : rooms) {
          Stmt q(db,
                 "DELETE FROM chat WHERE game_id = ?1 AND room = ?2 AND id NOT IN "
                 "(SELECT id FROM chat WHERE game_id = ?1 AND room = ?2 ORDER BY id DESC LIMIT ?3)");
          q.bind(g).bind(room).bind(static_cast<int64_t>(ret.chat_max)).run();
          removed += static_cast<size_t>(q.changes());
        }
      }
      return true;
    });
    return removed;
  }

  void backup(const std::string& path) override {
    // SQLite's online backup from a read connection: a consistent snapshot
    // while the writer goes on (WAL readers never block it).
    Reader r(*this);
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(path.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      // SQLite usually sets the handle even when opening fails, so it is read for its message and
      // then closed. It is null only when memory ran out, and closing null does nothing.
      std::string msg = dest ? sqlite3_errmsg(dest) : "out of memory";
      sqlite3_close(dest);
      throw StoreError("cannot open backup " + path + ": " + msg);
    }
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", r.db().raw, "main");
    // Stays an error if the backup could not be set up, so that the check at the end also covers
    // that case.
    int rc = SQLITE_ERROR;
    if (b) {
      rc = sqlite3_backup_step(b, -1);  // all pages in one step: one snapshot
      sqlite3_backup_finish(b);
    }
    // Copied before the close, since the text belongs to the connection. Finishing the backup has
    // by then left its error, if there was one, on the destination.
    std::string msg = sqlite3_errmsg(dest);
    sqlite3_close(dest);
    if (rc != SQLITE_DONE) throw StoreError("backup to " + path + " failed: " + msg);
  }

  // Returns normally when all is well and throws otherwise. The read also shows that a connection
  // can be had from the pool, and waits if all are in use.
  void check() override {
    writer_->check_file();
    Reader r(*this);
    Stmt q(r.db(), "SELECT 1");
    q.step();
  }

  // The counters are read one by one, so under load they may be a few calls apart. Read time
  // includes the wait for a free connection, and write time leaves out posted work.
  StoreMetrics metrics() override {
    StoreMetrics m;
    m.queue_depth = writer_->queue_depth();
    m.write_batches = writer_->batches();
    m.writes = writer_->committed();
    m.reads = reads_.load(std::memory_order_relaxed);
    m.read_seconds = static_cast<double>(read_ns_.load(std::memory_order_relaxed)) / 1e9;
    m.write_seconds = static_cast<double>(write_ns_.load(std::memory_order_relaxed)) / 1e9;
    return m;
  }

 private:
  // A Best submission that cannot change the table is answered from a read
  // connection, without the writer. A race with the same user's other writes
  // is harmless: answering first is one valid order of two concurrent requests.
  bool keeps_best(int64_t game, const ScoreSubmission& s) {
    Reader r(*this);
    Stmt t(r.db(), "SELECT descending FROM score_tables WHERE game_id = ? AND table_id = ?");
    t.bind(game).bind(s.table);
    // A missing table goes to the write path, which knows whether it may be made.
    if (!t.step()) return false;
    const bool descending = t.i64(0) != 0;
    // A guest under an account's name is refused, not kept: the write path
    // says so, so the shortcut stands aside for it.
    if (s.guest) {
      Stmt a(r.db(), "SELECT 1 FROM users WHERE name_key = ?");
      a.bind(s.user_key);
      if (a.step()) return false;
    }
    Stmt q(r.db(), "SELECT MIN(rank_key), COUNT(*) FROM scores WHERE game_id = ? AND table_id = ? AND user_key = ?");
    q.bind(game).bind(s.table).bind(s.user_key);
    // A stored 900 in a descending table has the key -900, and a new 800 would get -800, so the
    // stored row stays and no write is needed; an equal score ends the same way. Without rows the
    // count is 0, and with several the write path has to drop the extra ones, so both answer
    // false.
    return q.step() && rules::keeps_stored_best(s, descending, q.i64(1), q.dbl(0));
  }

  // Runs on the writer's connection: gathers what the rules look at, then carries out the answer
  // in a fixed order. False means that nothing was written.
  static bool apply_submission(Db& db, int64_t game, const ScoreSubmission& s, bool create_missing) {
    rules::SubmissionView v;
    if (s.guest) {
      Stmt q(db, "SELECT 1 FROM users WHERE name_key = ?");
      q.bind(s.user_key);
      v.name_registered = q.step();
    }
    {
      Stmt q(db, "SELECT descending FROM score_tables WHERE game_id = ? AND table_id = ?");
      q.bind(game).bind(s.table);
      if (q.step()) v.descending = q.i64(0) != 0;
    }
    // The other rules do not look at the best row, so they are spared the query.
    if (s.rule == KeepRule::Best) {
      Stmt q(db,
             "SELECT id, rank_key FROM scores WHERE game_id = ? AND table_id = ? AND "
             "user_key = ? ORDER BY rank_key, id LIMIT 1");
      q.bind(game).bind(s.table).bind(s.user_key);
      if (q.step()) v.best = rules::StoredBest{q.i64(0), q.dbl(1)};
    }
    const auto w = rules::decide(s, v, create_missing);
    if (!w) return false;
    // The table comes before the score, which refers to it by foreign key. It was found missing in
    // this same transaction, so a plain INSERT is enough.
    if (w->create_table)
      Stmt(db, "INSERT INTO score_tables (game_id, table_id, descending) VALUES (?, ?, 1)")
          .bind(game)
          .bind(s.table)
          .run();
    // Generated ids start at 1, so an exception of 0 deletes all of the user's rows. In a
    // descending table a new 500 has the key -500: a stored -600 stays and the rest goes, while a
    // stored -400 goes as well and the new row replaces it.
    if (w->drop_user_rows_except)
      Stmt(db, "DELETE FROM scores WHERE game_id = ? AND table_id = ? AND user_key = ? AND id != ?")
          .bind(game)
          .bind(s.table)
          .bind(s.user_key)
          .bind(*w->drop_user_rows_except)
          .run();
    // The rule's number is stored as kind, and prune selects rows by kind = 1. Renumbering the
    // enum would change which stored rows are pruned.
    if (w->insert)
      Stmt(db,
           "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(game)
          .bind(s.table)
          .bind(s.user_key)
          .bind(s.user_name)
          .bind(s.score)
          .bind(w->rank_key)
          .bind(s.at)
          .bind(static_cast<int>(s.rule))
          .run();
    return true;
  }

  // Hands the function over and waits for it. The time measured therefore includes the queue as
  // well as the work, and a write that throws is not added.
  void write(sqlite::Writer::Work w) {
    auto t0 = std::chrono::steady_clock::now();
    writer_->run(std::move(w));
    write_ns_.fetch_add(since_ns(t0), std::memory_order_relaxed);
  }

  // Borrows a read connection from the pool, opening one when none is free
  // and the pool is below its size.
  class Reader {
   public:
    // The clock starts before the wait for a connection. If the constructor throws, the destructor
    // does not run, so a failed borrow is neither counted nor put back.
    explicit Reader(SqliteStore& s) : s_(s), t0_(std::chrono::steady_clock::now()) {
      std::unique_lock lock(s_.pool_mutex_);
      // A pool size of 0 or less counts as 1; otherwise the wait could never end.
      s_.pool_cv_.wait(lock, [&] { return !s_.idle_.empty() || s_.opened_ < std::max(1, s_.opt_.readers); });
      if (!s_.idle_.empty()) {
        db_ = std::move(s_.idle_.back());
        s_.idle_.pop_back();
      } else {
        // The place is taken before the lock is released, so other threads cannot go past the
        // limit while this one opens the file. Opening happens outside the lock so that it does
        // not hold up connections being returned.
        ++s_.opened_;
        lock.unlock();
        try {
          db_ = std::make_unique<Db>(s_.opt_.path, s_.opt_.sync_full, false);
        } catch (...) {
          std::lock_guard again(s_.pool_mutex_);
          // Gives the place back and wakes one waiter, which may now open a connection itself.
          // Without this, each failed open would shrink the pool for good.
          --s_.opened_;
          s_.pool_cv_.notify_one();
          throw;
        }
      }
    }
    ~Reader() {
      {
        std::lock_guard lock(s_.pool_mutex_);
        s_.idle_.push_back(std::move(db_));
      }
      // Notified after the lock is released, so the woken thread does not run straight into it.
      s_.pool_cv_.notify_one();
      s_.reads_.fetch_add(1, std::memory_order_relaxed);
      s_.read_ns_.fetch_add(since_ns(t0_), std::memory_order_relaxed);
    }
    Db& db() { return *db_; }

   private:
    SqliteStore& s_;
    std::chrono::steady_clock::time_point t0_;
    std::unique_ptr<Db> db_;
  };

  // Kept as a copy, because readers are opened on demand long after the constructor's argument may
  // be gone.
  SqliteOptions opt_;
  // Guards idle_ and opened_, the state that the condition variable waits on.
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Db>> idle_;
  // Connections in existence, both idle and lent out. Returning one does not lower it; only a
  // failed open does.
  int opened_ = 0;
  rules::PresenceThrottle presence_;
  // Separate tallies that order nothing else, so relaxed access is enough.
  std::atomic<uint64_t> reads_{0}, read_ns_{0}, write_ns_{0};
  // Last: it is stopped (its queue drained) before the readers close.
  std::unique_ptr<sqlite::Writer> writer_;
};

std::unique_ptr<Store> open_sqlite_store(const SqliteOptions& opt) { return std::make_unique<SqliteStore>(opt); }

// Opens the file without creating it, so a missing database throws instead of appearing as an
// empty one. It does not migrate, and a file that no migration has touched gives 0.
int sqlite_schema_version(const std::string& path) {
  Db db(path, false, false);
  Stmt q(db, "PRAGMA user_version");
  return q.step() ? static_cast<int>(q.i64(0)) : 0;
}

}  // namespace tarvexd::store
