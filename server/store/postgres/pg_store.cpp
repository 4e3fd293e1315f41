#include "server/store/postgres/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "server/store/rules.h"
#include "server/store/time_buckets.h"

namespace tarvexd::store {
namespace {

uint64_t since_ns(std::chrono::steady_clock::time_point t0) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

// The values of one statement, all sent as text but for bytea (binary).
class Params {
 public:
  Params& add(int64_t v) { return text(std::to_string(v)); }
  Params& add(int v) { return add(static_cast<int64_t>(v)); }
  Params& add(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
    return text(std::string(buf, r.ptr));
  }
  Params& add(const std::string& v) { return text(v); }
  Params& add(const char* v) { return text(v); }
  Params& bytes(const std::string& v) {
    values_.push_back(v);
    formats_.push_back(1);
    return *this;
  }
  int size() const { return static_cast<int>(values_.size()); }
  // Pointers into the values; valid while this lives and is not changed.
  void views(std::vector<const char*>& ptr, std::vector<int>& len) const {
    ptr.clear();
    len.clear();
    for (const auto& v : values_) {
      ptr.push_back(v.data());
      len.push_back(static_cast<int>(v.size()));
    }
  }
  const int* formats() const { return formats_.data(); }

 private:
  Params& text(std::string v) {
    values_.push_back(std::move(v));
    formats_.push_back(0);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<int> formats_;
};

// A statement's result (text format).
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int rows() const { return PQntuples(r_); }
  int affected() const {
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::atoi(n) : 0;
  }
  bool null(int row, int c) const { return PQgetisnull(r_, row, c); }
  std::string text(int row, int c) const {
    return std::string(PQgetvalue(r_, row, c), static_cast<size_t>(PQgetlength(r_, row, c)));
  }
  int64_t i64(int row, int c) const { return std::strtoll(PQgetvalue(r_, row, c), nullptr, 10); }
  double dbl(int row, int c) const { return std::strtod(PQgetvalue(r_, row, c), nullptr); }
  bool boolean(int row, int c) const { return PQgetvalue(r_, row, c)[0] == 't'; }
  std::string bytes(int row, int c) const {
    size_t n = 0;
    unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, c)), &n);
    if (!p) throw StoreError("postgres: cannot decode bytea");
    std::string out(reinterpret_cast<char*>(p), n);
    PQfreemem(p);
    return out;
  }

 private:
  PGresult* r_;
};

std::string trimmed(std::string msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

// One connection and the statements prepared on it, named by the address of
// their (static) SQL text.
class Conn {
 public:
  explicit Conn(const std::string& url) : c_(PQconnectdb(url.c_str())) {
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string msg = c_ ? PQerrorMessage(c_) : "out of memory";
      PQfinish(c_);
      c_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL: " + trimmed(msg));
    }
    // Notices (e.g. from IF NOT EXISTS) are not for the service's output.
    PQsetNoticeProcessor(
        c_, [](void*, const char*) {}, nullptr);
  }
  ~Conn() { PQfinish(c_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool broken() const { return PQstatus(c_) != CONNECTION_OK; }
  bool in_transaction() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

  Result query(const char* sql, const Params& p = Params()) {
    char name[32];
    std::snprintf(name, sizeof name, "q%p", static_cast<const void*>(sql));
    if (!prepared_.count(sql)) {
      checked(PQprepare(c_, name, sql, 0, nullptr), sql);
      prepared_.insert(sql);
    }
    std::vector<const char*> ptr;
    std::vector<int> len;
    p.views(ptr, len);
    return checked(PQexecPrepared(c_, name, p.size(), ptr.data(), len.data(), p.formats(), 0), sql);
  }

  // Statements without parameters: transaction control and the schema.
  void exec(const char* sql) { checked(PQexec(c_, sql), sql); }

  // Several statements sent at once and answered together: one round trip
  // instead of one each. Each still runs on its own (and, at READ COMMITTED,
  // sees what was committed before it started, locks taken before it
  // included). Throws at the first that failed; the rest are skipped.
  struct Step {
    const char* sql;
    Params params;
  };
  std::vector<Result> pipeline(const std::vector<Step>& steps) {
    if (PQenterPipelineMode(c_) != 1) throw StoreError("postgres: cannot enter pipeline mode");
    struct Leave {
      PGconn* c;
      ~Leave() { PQexitPipelineMode(c); }
    } leave{c_};
    std::vector<const char*> ptr;
    std::vector<int> len;
    std::vector<bool> prepares;
    std::unordered_set<const char*> preparing;
    for (const Step& st : steps) {
      char name[32];
      std::snprintf(name, sizeof name, "q%p", static_cast<const void*>(st.sql));
      const bool prepare = !prepared_.count(st.sql) && preparing.insert(st.sql).second;
      if (prepare && !PQsendPrepare(c_, name, st.sql, 0, nullptr)) broken_pipeline(st.sql);
      prepares.push_back(prepare);
      st.params.views(ptr, len);
      if (!PQsendQueryPrepared(c_, name, st.params.size(), ptr.data(), len.data(), st.params.formats(), 0))
        broken_pipeline(st.sql);
    }
    if (!PQpipelineSync(c_)) broken_pipeline("sync");
    std::vector<Result> out;
    std::string error;
    const char* failed = nullptr;
    auto take = [&](const char* sql, bool keep) {
      PGresult* r = PQgetResult(c_);
      if (!r) throw StoreError("postgres: connection lost in a pipeline");
      ExecStatusType st = PQresultStatus(r);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !failed) {
        failed = sql;
        error = trimmed(PQresultErrorMessage(r));
      }
      if (keep)
        out.emplace_back(r);
      else
        PQclear(r);
      PGresult* end = PQgetResult(c_);  // the null that ends each statement's results
      if (end) PQclear(end);
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      if (prepares[i]) take(steps[i].sql, false);
      take(steps[i].sql, true);
      if (prepares[i] && !failed) prepared_.insert(steps[i].sql);
    }
    PGresult* sync = PQgetResult(c_);  // PGRES_PIPELINE_SYNC
    if (sync) PQclear(sync);
    if (failed) {
      std::string what = failed;
      if (what.size() > 70) what = what.substr(0, 70) + "...";
      throw StoreError("postgres: " + error + " (in: " + what + ")");
    }
    return out;
  }

 private:
  Result checked(PGresult* r, const char* sql) {
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Result(r);
    std::string msg = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(c_));
    PQclear(r);
    std::string what = sql;
    if (what.size() > 70) what = what.substr(0, 70) + "...";
    throw StoreError("postgres: " + msg + " (in: " + what + ")");
  }
  [[noreturn]] void broken_pipeline(const char* sql) {
    throw StoreError("postgres: " + trimmed(PQerrorMessage(c_)) + " (sending: " + std::string(sql).substr(0, 70) + ")");
  }
  PGconn* c_;
  std::unordered_set<const char*> prepared_;
};

// Runs the migrations that the database lacks; an advisory lock keeps two
// servers starting at once from running them twice.
void migrate(Conn& c) {
  const auto& steps = postgres_migrations();
  c.exec("SELECT pg_advisory_lock(7401)");
  try {
    c.exec("BEGIN");
    c.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = 0;
    {
      Result r = c.query("SELECT version FROM schema_version");
      if (r.rows() == 0)
        c.query("INSERT INTO schema_version (version) VALUES (0)");
      else
        version = static_cast<int>(r.i64(0, 0));
    }
    if (version > static_cast<int>(steps.size()))
      throw StoreError("database schema version " + std::to_string(version) + " is newer than this tarvexd knows");
    for (size_t v = static_cast<size_t>(version); v < steps.size(); ++v) {
      c.exec(steps[v]);
      c.query("UPDATE schema_version SET version = $1", Params().add(static_cast<int64_t>(v + 1)));
    }
    c.exec("COMMIT");
  } catch (...) {
    try {
      c.exec("ROLLBACK");
    } catch (...) {
    }
    try {
      c.exec("SELECT pg_advisory_unlock(7401)");
    } catch (...) {
    }
    throw;
  }
  c.exec("SELECT pg_advisory_unlock(7401)");
}

}  // namespace

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const PostgresOptions& opt) : opt_(opt) {
    auto c = std::make_unique<Conn>(opt_.url);
    migrate(*c);
    idle_.push_back(std::move(c));
    opened_ = 1;
  }

  // --- games -------------------------------------------------------------

  std::optional<Game> game_by_token(const std::string& digest) override {
    Use u(*this, false);
    Result r = u->query("SELECT id, name FROM games WHERE token_digest = $1", Params().bytes(digest));
    if (r.rows() == 0) return std::nullopt;
    return Game{r.i64(0, 0), r.text(0, 1)};
  }

  std::optional<Game> create_game(const std::string& name, const std::string& digest, int64_t now) override {
    Use u(*this, true);
    Result r = u->query(
        "INSERT INTO games (name, token_digest, created) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING RETURNING id",
        Params().add(name).bytes(digest).add(now));
    if (r.rows() == 0) return std::nullopt;
    return Game{r.i64(0, 0), name};
  }

  std::optional<Game> game_by_name(const std::string& name) override {
    Use u(*this, false);
    Result r = u->query("SELECT id, name FROM games WHERE name = $1", Params().add(name));
    if (r.rows() == 0) return std::nullopt;
    return Game{r.i64(0, 0), r.text(0, 1)};
  }

  std::vector<Game> games() override {
    Use u(*this, false);
    Result r = u->query("SELECT id, name FROM games ORDER BY id");
    std::vector<Game> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.i64(i, 0), r.text(i, 1)});
    return out;
  }

  void count_play(int64_t game) override {
    Use u(*this, true);
    u->query("UPDATE games SET play_count = play_count + 1 WHERE id = $1", Params().add(game));
  }

  int64_t play_count(int64_t game) override {
    Use u(*this, false);
    Result r = u->query("SELECT play_count FROM games WHERE id = $1", Params().add(game));
    return r.rows() ? r.i64(0, 0) : 0;
  }

  // --- tables ------------------------------------------------------------

  bool create_table(int64_t game, int table, Order order) override {
    Use u(*this, true);
    Result r =
        u->query("INSERT INTO score_tables (game_id, table_id, descending) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                 Params().add(game).add(table).add(order == Order::Descending ? "true" : "false"));
    return r.affected() > 0;
  }

  std::vector<TableInfo> tables(int64_t game) override {
    Use u(*this, false);
    Result r = u->query("SELECT table_id, descending FROM score_tables WHERE game_id = $1 ORDER BY table_id",
                        Params().add(game));
    std::vector<TableInfo> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({static_cast<int>(r.i64(i, 0)), r.boolean(i, 1) ? Order::Descending : Order::Ascending});
    return out;
  }

  bool submit_score(int64_t game, const ScoreSubmission& s, bool create_missing) override {
    if (s.rule == KeepRule::Best && keeps_best(game, s)) return true;
    Use u(*this, true);
    // Two round trips: what the rules read (under the locks), then what they write.
    static constexpr const char* kLock = "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))";
    static constexpr const char* kRegistered = "SELECT 1 FROM users WHERE name_key = $1";
    static constexpr const char* kOrder = "SELECT descending FROM score_tables WHERE game_id = $1 AND table_id = $2";
    static constexpr const char* kBest =
        "SELECT id, rank_key FROM scores WHERE game_id = $1 AND table_id = $2 AND user_key = $3 "
        "ORDER BY rank_key, id LIMIT 1";
    std::vector<Conn::Step> look;
    look.push_back({"BEGIN", Params()});
    // An account's sign-up takes the name's lock too, so a guest row cannot
    // land under a name between the sign-up's delete and its commit.
    if (s.guest) {
      look.push_back({kLock, Params().add("name:" + s.user_key)});
      look.push_back({kRegistered, Params().add(s.user_key)});
    }
    // One user's rows in one table change under this lock, on any server.
    look.push_back(
        {kLock, Params().add("score:" + std::to_string(game) + ":" + std::to_string(s.table) + ":" + s.user_key)});
    const size_t order_at = look.size();
    look.push_back({kOrder, Params().add(game).add(s.table)});
    if (s.rule == KeepRule::Best) look.push_back({kBest, Params().add(game).add(s.table).add(s.user_key)});
    Tx tx(*u, nullptr);  // begun by the pipeline
    std::vector<Result> seen = u->pipeline(look);
    rules::SubmissionView v;
    if (s.guest) v.name_registered = seen[2].rows() > 0;
    if (seen[order_at].rows()) v.descending = seen[order_at].boolean(0, 0);
    if (s.rule == KeepRule::Best && seen[order_at + 1].rows())
      v.best = rules::StoredBest{seen[order_at + 1].i64(0, 0), seen[order_at + 1].dbl(0, 1)};
    auto w = rules::decide(s, v, create_missing);
    if (!w) return false;
    if (w->create_table) {
      u->query(
          "INSERT INTO score_tables (game_id, table_id, descending) VALUES ($1, $2, true) "
          "ON CONFLICT DO NOTHING",
          Params().add(game).add(s.table));
      Result again = u->query(kOrder, Params().add(game).add(s.table));
      v.descending = again.rows() == 0 || again.boolean(0, 0);  // another server may have made it first
      w = rules::decide(s, v, create_missing);
      if (!w) return false;
    }
    std::vector<Conn::Step> put;
    if (w->drop_user_rows_except)
      put.push_back({"DELETE FROM scores WHERE game_id = $1 AND table_id = $2 AND user_key = $3 AND id != $4",
                     Params().add(game).add(s.table).add(s.user_key).add(*w->drop_user_rows_except)});
    if (w->insert)
      put.push_back(
          {"INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
           Params()
               .add(game)
               .add(s.table)
               .add(s.user_key)
               .add(s.user_name)
               .add(s.score)
               .add(w->rank_key)
               .add(s.at)
               .add(static_cast<int>(s.rule))});
    put.push_back({"COMMIT", Params()});
    u->pipeline(put);
    tx.committed();
    return true;
  }

  std::optional<std::vector<ScoreRecord>> top_scores(int64_t game, int table, int limit, std::optional<int64_t> from,
                                                     std::optional<int64_t> to) override {
    Use u(*this, false);
    Tx tx(*u, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");  // the check and the rows from one snapshot
    {
      Result r =
          u->query("SELECT 1 FROM score_tables WHERE game_id = $1 AND table_id = $2", Params().add(game).add(table));
      if (r.rows() == 0) return std::nullopt;
    }
    std::vector<ScoreRecord> out;
    auto take = [&](const Result& r) {
      out.reserve(static_cast<size_t>(r.rows()));
      for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.dbl(i, 1), r.i64(i, 2)});
    };
    if (!from && !to) {
      // The ranking index gives the rows in order. On a table that grew fast
      // the planner's statistics can be far behind (a test board of 70,000
      // rows planned as one), and it then sorts the whole table by another
      // index; without sorts it takes the ranking index whatever it believes.
      u->exec("SET LOCAL enable_sort = off");
      take(
          u->query("SELECT user_name, score, at FROM scores WHERE game_id = $1 AND table_id = $2 "
                   "ORDER BY rank_key, id LIMIT $3",
                   Params().add(game).add(table).add(limit)));
    } else {
      // Narrowed to the rows there are, so an open end costs nothing.
      Result ends = u->query(
          "SELECT (SELECT MIN(at) FROM scores WHERE game_id = $1 AND table_id = $2 AND at >= $3 AND at <= $4), "
          "(SELECT MAX(at) FROM scores WHERE game_id = $1 AND table_id = $2 AND at >= $3 AND at <= $4)",
          Params()
              .add(game)
              .add(table)
              .add(from.value_or(std::numeric_limits<int64_t>::min()))
              .add(to.value_or(std::numeric_limits<int64_t>::max())));
      if (limit > 0 && ends.rows() == 1 && !ends.null(0, 0)) {
        // The window cut into time buckets (time_buckets.h): the bucket
        // numbers of each level as an array, the best `limit` rows of each
        // bucket from its level's index (index-only), and the loose ends by
        // time; then the best of those. One prepared statement whatever the
        // window.
        std::string levels[kBucketLevels], los, his;
        auto append = [](std::string& a, int64_t v) {
          a += a.empty() ? "{" : ",";
          a += std::to_string(v);
        };
        for (const WindowPiece& p : window_pieces(ends.i64(0, 0), ends.i64(0, 1))) {
          if (p.shift == 0) {
            append(los, p.lo);
            append(his, p.hi);
          } else {
            append(levels[p.shift / kBucketStep - 1], p.bucket);
          }
        }
        Params params;
        params.add(game).add(table).add(limit);
        for (auto& l : levels) params.add(l.empty() ? std::string("{}") : l + "}");
        params.add(los.empty() ? std::string("{}") : los + "}").add(his.empty() ? std::string("{}") : his + "}");
#define LEVEL_ARM(n, s)                                             \
  "SELECT x.rank_key, x.id FROM unnest($" #n                        \
  "::bigint[]) b(k) CROSS JOIN LATERAL (SELECT rank_key, id "       \
  "FROM scores WHERE game_id = $1 AND table_id = $2 AND (at >> " #s \
  ") = b.k ORDER BY rank_key, id LIMIT $3) x UNION ALL "
        take(u->query("SELECT s.user_name, s.score, s.at FROM (SELECT rank_key, id FROM (" LEVEL_ARM(4, 4) LEVEL_ARM(
                          5, 8) LEVEL_ARM(6, 12) LEVEL_ARM(7, 16) LEVEL_ARM(8, 20) LEVEL_ARM(9, 24) LEVEL_ARM(10, 28)
                      // The loose ends hold under 16 seconds each: read by
                      // time and sorted (OFFSET 0 keeps the planner from
                      // walking the ranking for them instead).
                      "SELECT x.rank_key, x.id FROM unnest($11::bigint[], $12::bigint[]) b(lo, hi) CROSS JOIN LATERAL "
                      "(SELECT rank_key, id FROM (SELECT rank_key, id FROM scores WHERE game_id = $1 AND table_id = $2 "
                      "AND at >= b.lo AND at <= b.hi OFFSET 0) t ORDER BY rank_key, id LIMIT $3) x"
                      ") a ORDER BY rank_key, id LIMIT $3) w JOIN scores s ON s.id = w.id ORDER BY w.rank_key, w.id",
                      params));
#undef LEVEL_ARM
      }
    }
    tx.commit();
    return out;
  }

  // --- achievements ------------------------------------------------------

  bool add_achievement(int64_t game, int64_t id, const std::string& title) override {
    Use u(*this, true);
    u->query(
        "INSERT INTO achievements (game_id, ach_id, title) VALUES ($1, $2, $3) "
        "ON CONFLICT (game_id, ach_id) DO UPDATE SET title = excluded.title",
        Params().add(game).add(id).add(title));
    return true;
  }

  std::vector<Achievement> achievements(int64_t game) override {
    Use u(*this, false);
    Result r =
        u->query("SELECT ach_id, title FROM achievements WHERE game_id = $1 ORDER BY ach_id", Params().add(game));
    std::vector<Achievement> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.i64(i, 0), r.text(i, 1)});
    return out;
  }

  std::vector<int64_t> earned(int64_t game, int64_t user) override {
    Use u(*this, false);
    Result r = u->query("SELECT ach_id FROM earned WHERE game_id = $1 AND user_id = $2 ORDER BY ach_id",
                        Params().add(game).add(user));
    std::vector<int64_t> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.i64(i, 0));
    return out;
  }

  bool earn(int64_t game, int64_t user, int64_t ach, int64_t now) override {
    Use u(*this, true);
    Result r = u->query(
        "WITH known AS (SELECT 1 FROM achievements WHERE game_id = $1 AND ach_id = $3), "
        "ins AS (INSERT INTO earned (game_id, user_id, ach_id, at) SELECT $1, $2, $3, $4 FROM known "
        "ON CONFLICT DO NOTHING) SELECT COUNT(*) FROM known",
        Params().add(game).add(user).add(ach).add(now));
    return r.i64(0, 0) > 0;
  }

  // --- shared INI --------------------------------------------------------

  std::vector<IniEntry> game_ini(int64_t game) override {
    Use u(*this, false);
    Result r = u->query("SELECT section, key, value FROM game_ini WHERE game_id = $1 ORDER BY section, key",
                        Params().add(game));
    std::vector<IniEntry> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
    return out;
  }

  bool merge_game_ini(int64_t game, const std::vector<IniEntry>& entries, size_t max_entries) override {
    Use u(*this, true);
    Tx tx(*u);
    lock(*u, "ini:" + std::to_string(game));  // the count below holds for this game's merges on any server
    for (const auto& e : entries)
      u->query(
          "INSERT INTO game_ini (game_id, section, key, value) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (game_id, section, key) DO UPDATE SET value = excluded.value",
          Params().add(game).add(e.section).add(e.key).add(e.value));
    Result r = u->query("SELECT COUNT(*) FROM game_ini WHERE game_id = $1", Params().add(game));
    if (!rules::within_limit(r.i64(0, 0), max_entries)) return false;  // rolls back
    tx.commit();
    return true;
  }

  // --- statistics --------------------------------------------------------

  std::vector<CustomStat> custom_stats(int64_t game) override {
    Use u(*this, false);
    Result r =
        u->query("SELECT stat_id, value FROM custom_stats WHERE game_id = $1 ORDER BY stat_id", Params().add(game));
    std::vector<CustomStat> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.i64(i, 0), r.dbl(i, 1)});
    return out;
  }

  bool set_custom_stat(int64_t game, int64_t id, double value, size_t max_stats) override {
    Use u(*this, true);
    Tx tx(*u);
    lock(*u, "stats:" + std::to_string(game));
    u->query(
        "INSERT INTO custom_stats (game_id, stat_id, value) VALUES ($1, $2, $3) "
        "ON CONFLICT (game_id, stat_id) DO UPDATE SET value = excluded.value",
        Params().add(game).add(id).add(value));
    Result r = u->query("SELECT COUNT(*) FROM custom_stats WHERE game_id = $1", Params().add(game));
    if (!rules::within_limit(r.i64(0, 0), max_stats)) return false;
    tx.commit();
    return true;
  }

  void touch_presence(int64_t game, const std::string& key, const std::string& name, int64_t now) override {
    if (!presence_.due(game, key, now)) return;
    Use u(*this, true);
    u->query(
        "INSERT INTO presence (game_id, user_key, name, last_seen) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (game_id, user_key) DO UPDATE SET name = excluded.name, "
        "last_seen = GREATEST(presence.last_seen, excluded.last_seen)",
        Params().add(game).add(key).add(name).add(now));
  }

  void drop_presence(int64_t game, const std::string& key) override {
    presence_.forget(game, key);
    Use u(*this, true);
    u->query("DELETE FROM presence WHERE game_id = $1 AND user_key = $2", Params().add(game).add(key));
  }

  std::vector<std::string> playing(int64_t game, int64_t since) override {
    Use u(*this, false);
    Result r = u->query(
        "SELECT name FROM presence WHERE game_id = $1 AND last_seen >= $2 ORDER BY last_seen DESC, user_key LIMIT 100",
        Params().add(game).add(since));
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
    return out;
  }

  // --- accounts ----------------------------------------------------------

  bool create_account(const NewAccount& a) override {
    Use u(*this, true);
    Tx tx(*u);
    lock(*u, "name:" + a.key);
    Result r = u->query(
        "INSERT INTO users (name, name_key, password_hash, joined) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (name_key) DO NOTHING RETURNING id",
        Params().add(a.name).add(a.key).add(a.password_hash).add(a.joined));
    if (r.rows() == 0) return false;
    const int64_t id = r.i64(0, 0);
    for (const auto& kv : a.profile)
      u->query(
          "INSERT INTO profile (user_id, key, value) VALUES ($1, $2, $3) "
          "ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value",
          Params().add(id).add(kv.key).add(kv.value));
    // Rows under the name so far were a guest's: on the boards they would
    // read as the new account's own. Joined with the tables so the delete
    // goes down the (game, table, user) index.
    u->query(
        "DELETE FROM scores s USING score_tables t WHERE s.game_id = t.game_id AND s.table_id = t.table_id "
        "AND s.user_key = $1",
        Params().add(a.key));
    tx.commit();
    return true;
  }

  std::optional<Account> account(const std::string& key) override {
    Use u(*this, false);
    Result r = u->query(
        "SELECT id, name, password_hash, failed_logins, last_failed, joined, last_login FROM users "
        "WHERE name_key = $1",
        Params().add(key));
    if (r.rows() == 0) return std::nullopt;
    return Account{r.i64(0, 0), r.text(0, 1), r.text(0, 2), static_cast<int>(r.i64(0, 3)),
                   r.i64(0, 4), r.i64(0, 5),  r.i64(0, 6)};
  }

  void record_login_failure(int64_t user, int64_t now) override {
    Use u(*this, true);
    u->query("UPDATE users SET failed_logins = failed_logins + 1, last_failed = $1 WHERE id = $2",
             Params().add(now).add(user));
  }

  void record_login(int64_t user, const Session& s, int64_t now, int max_sessions) override {
    Use u(*this, true);
    Tx tx(*u);
    u->query("UPDATE users SET failed_logins = 0, last_login = $1 WHERE id = $2", Params().add(now).add(user));
    u->query("INSERT INTO sessions (checksum_digest, user_id, game_id, created, last_used) VALUES ($1, $2, $3, $4, $4)",
             Params().bytes(s.checksum_digest).add(user).add(s.game_id).add(now));
    u->query(
        "DELETE FROM sessions WHERE user_id = $1 AND seq NOT IN (SELECT seq FROM sessions "
        "WHERE user_id = $1 ORDER BY created DESC, seq DESC LIMIT $2)",
        Params().add(user).add(std::max(1, max_sessions)));
    tx.commit();
  }

  bool session_valid(int64_t user, int64_t game, const std::string& digest, int64_t now, int64_t ttl) override {
    Use u(*this, false);
    Result r = u->query("SELECT last_used FROM sessions WHERE checksum_digest = $1 AND user_id = $2 AND game_id = $3",
                        Params().bytes(digest).add(user).add(game));
    if (r.rows() == 0) return false;
    const int64_t last_used = r.i64(0, 0);
    if (last_used < now - ttl) return false;
    if (last_used < now - 60) {  // stamp use at most once a minute: reads stay reads
      u.count_write();
      u->query("UPDATE sessions SET last_used = GREATEST(last_used, $1) WHERE checksum_digest = $2",
               Params().add(now).bytes(digest));
    }
    return true;
  }

  bool end_session(int64_t user, const std::string& digest) override {
    Use u(*this, true);
    Result r =
        u->query("DELETE FROM sessions WHERE checksum_digest = $1 AND user_id = $2", Params().bytes(digest).add(user));
    return r.affected() > 0;
  }

  // --- profiles ----------------------------------------------------------

  std::vector<KeyValue> profile(int64_t user) override {
    Use u(*this, false);
    Result r = u->query("SELECT key, value FROM profile WHERE user_id = $1 ORDER BY key", Params().add(user));
    std::vector<KeyValue> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1)});
    return out;
  }

  std::vector<KeyValue> game_profile(int64_t user, int64_t game) override {
    Use u(*this, false);
    Result r = u->query("SELECT key, value FROM game_profile WHERE user_id = $1 AND game_id = $2 ORDER BY key",
                        Params().add(user).add(game));
    std::vector<KeyValue> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1)});
    return out;
  }

  bool merge_profile(int64_t user, int64_t game, const std::vector<KeyValue>& prof, const std::vector<KeyValue>& data,
                     size_t max_entries) override {
    Use u(*this, true);
    Tx tx(*u);
    lock(*u, "profile:" + std::to_string(user) + ":" + std::to_string(game));
    for (const auto& kv : prof)
      u->query(
          "INSERT INTO profile (user_id, key, value) VALUES ($1, $2, $3) "
          "ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value",
          Params().add(user).add(kv.key).add(kv.value));
    for (const auto& kv : data)
      u->query(
          "INSERT INTO game_profile (user_id, game_id, key, value) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (user_id, game_id, key) DO UPDATE SET value = excluded.value",
          Params().add(user).add(game).add(kv.key).add(kv.value));
    Result r =
        u->query("SELECT COUNT(*) FROM game_profile WHERE user_id = $1 AND game_id = $2", Params().add(user).add(game));
    if (!rules::within_limit(r.i64(0, 0), max_entries)) return false;
    tx.commit();
    return true;
  }

  // --- avatars -----------------------------------------------------------

  bool set_avatar(const std::string& key, const std::string& png) override {
    Use u(*this, true);
    Result r = u->query("UPDATE users SET avatar = $1 WHERE name_key = $2", Params().bytes(png).add(key));
    return r.affected() > 0;
  }

  bool has_avatar(const std::string& key) override {
    Use u(*this, false);
    Result r = u->query("SELECT avatar IS NOT NULL FROM users WHERE name_key = $1", Params().add(key));
    return r.rows() && r.boolean(0, 0);
  }

  std::optional<std::string> avatar(const std::string& key) override {
    Use u(*this, false);
    Result r = u->query("SELECT avatar FROM users WHERE name_key = $1", Params().add(key));
    if (r.rows() == 0 || r.null(0, 0)) return std::nullopt;
    return r.bytes(0, 0);
  }

  // --- chat --------------------------------------------------------------

  void post_chat(int64_t game, int room, const std::string& user, const std::string& text, int64_t now) override {
    Use u(*this, true);
    u->query("INSERT INTO chat (game_id, room, user_name, text, at) VALUES ($1, $2, $3, $4, $5)",
             Params().add(game).add(room).add(user).add(text).add(now));
  }

  std::vector<ChatLine> recent_chat(int64_t game, int room, int limit) override {
    Use u(*this, false);
    Result r = u->query(
        "SELECT user_name, text, at, room FROM chat WHERE game_id = $1 AND room = $2 ORDER BY id DESC LIMIT $3",
        Params().add(game).add(room).add(limit));
    std::vector<ChatLine> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({r.text(i, 0), r.text(i, 1), r.i64(i, 2), static_cast<int>(r.i64(i, 3))});
    return out;
  }

  // --- operations --------------------------------------------------------

  void save_limits(const std::vector<LimitState>& states, int64_t stale_before) override {
    Use u(*this, true);
    Tx tx(*u);
    for (const auto& st : states)
      u->query(
          "INSERT INTO limits (key, level, at) VALUES ($1, $2, $3) "
          "ON CONFLICT (key) DO UPDATE SET level = excluded.level, at = excluded.at",
          Params().add(st.key).add(st.level).add(st.at));
    u->query("DELETE FROM limits WHERE at < $1", Params().add(stale_before));
    tx.commit();
  }

  std::vector<LimitState> load_limits() override {
    Use u(*this, false);
    Result r = u->query("SELECT key, level, at FROM limits ORDER BY key");
    std::vector<LimitState> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.dbl(i, 1), r.i64(i, 2)});
    return out;
  }

  size_t prune(const Retention& ret) override {
    Use u(*this, true);
    Tx tx(*u);
    size_t removed = 0;
    if (ret.every_before > 0)
      removed += static_cast<size_t>(
          u->query("DELETE FROM scores WHERE kind = 1 AND at < $1", Params().add(ret.every_before)).affected());
    if (ret.every_max > 0)
      // The lowest-ranked go first, so pruning never changes the top of a board.
      removed += static_cast<size_t>(
          u->query("DELETE FROM scores WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
                   "(PARTITION BY game_id, table_id ORDER BY rank_key, id) AS n FROM scores WHERE kind = 1) "
                   "ranked WHERE n > $1)",
                   Params().add(static_cast<int64_t>(ret.every_max)))
              .affected());
    if (ret.chat_before > 0)
      removed +=
          static_cast<size_t>(u->query("DELETE FROM chat WHERE at < $1", Params().add(ret.chat_before)).affected());
    if (ret.chat_max > 0)
      removed += static_cast<size_t>(
          u->query("DELETE FROM chat WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
                   "(PARTITION BY game_id, room ORDER BY id DESC) AS n FROM chat) ranked WHERE n > $1)",
                   Params().add(static_cast<int64_t>(ret.chat_max)))
              .affected());
    tx.commit();
    return removed;
  }

  void backup(const std::string&) override {
    throw StoreError(
        "a PostgreSQL store is backed up with PostgreSQL's own tools while it serves, e.g. "
        "pg_dump --format=custom --file=tarvexd.dump 'URL' (restore with pg_restore)");
  }

  void check() override {
    Use u(*this, false);
    u->query("SELECT 1");
  }

  StoreMetrics metrics() override {
    StoreMetrics m;
    {
      std::lock_guard l(pool_mutex_);
      m.queue_depth = static_cast<size_t>(waiting_);
    }
    m.writes = writes_.load(std::memory_order_relaxed);
    m.write_batches = m.writes;  // one transaction each
    m.reads = reads_.load(std::memory_order_relaxed);
    m.read_seconds = static_cast<double>(read_ns_.load(std::memory_order_relaxed)) / 1e9;
    m.write_seconds = static_cast<double>(write_ns_.load(std::memory_order_relaxed)) / 1e9;
    return m;
  }

 private:
  // A Best submission that cannot change the table is answered by a read.
  bool keeps_best(int64_t game, const ScoreSubmission& s) {
    Use u(*this, false);
    Result r = u->query(
        "SELECT t.descending, MIN(s.rank_key), COUNT(s.id) FROM score_tables t LEFT JOIN scores s "
        "ON s.game_id = t.game_id AND s.table_id = t.table_id AND s.user_key = $3 "
        "WHERE t.game_id = $1 AND t.table_id = $2 GROUP BY t.descending",
        Params().add(game).add(s.table).add(s.user_key));
    if (r.rows() == 0) return false;
    return rules::keeps_stored_best(s, r.boolean(0, 0), r.i64(0, 2), r.dbl(0, 1));
  }

  static void lock(Conn& c, const std::string& what) {
    c.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", Params().add(what));
  }

  // A transaction; rolled back unless committed.
  class Tx {
   public:
    // begin nullptr: the transaction is begun by the caller's pipeline.
    explicit Tx(Conn& c, const char* begin = "BEGIN") : c_(c) {
      if (begin) c_.exec(begin);
    }
    ~Tx() {
      if (done_) return;
      try {
        c_.exec("ROLLBACK");
      } catch (...) {  // a broken connection is dropped by its Use
      }
    }
    void commit() {
      c_.exec("COMMIT");
      done_ = true;
    }
    // Committed by the caller's pipeline.
    void committed() { done_ = true; }

   private:
    Conn& c_;
    bool done_ = false;
  };

  // Borrows a connection from the pool, opening one when none is free and
  // the pool is below its size; a connection that broke is not returned.
  class Use {
   public:
    Use(PostgresStore& s, bool write) : s_(s), write_(write), t0_(std::chrono::steady_clock::now()) {
      std::unique_lock l(s_.pool_mutex_);
      ++s_.waiting_;
      s_.pool_cv_.wait(l, [&] { return !s_.idle_.empty() || s_.opened_ < std::max(1, s_.opt_.connections); });
      --s_.waiting_;
      if (!s_.idle_.empty()) {
        c_ = std::move(s_.idle_.back());
        s_.idle_.pop_back();
        return;
      }
      ++s_.opened_;
      l.unlock();
      try {
        c_ = std::make_unique<Conn>(s_.opt_.url);
      } catch (...) {
        std::lock_guard again(s_.pool_mutex_);
        --s_.opened_;
        s_.pool_cv_.notify_one();
        throw;
      }
    }
    ~Use() {
      {
        std::lock_guard l(s_.pool_mutex_);
        if (c_->broken() || c_->in_transaction()) {
          c_.reset();
          --s_.opened_;
        } else {
          s_.idle_.push_back(std::move(c_));
        }
      }
      s_.pool_cv_.notify_one();
      const uint64_t ns = since_ns(t0_);
      if (write_) {
        s_.writes_.fetch_add(1, std::memory_order_relaxed);
        s_.write_ns_.fetch_add(ns, std::memory_order_relaxed);
      } else {
        s_.reads_.fetch_add(1, std::memory_order_relaxed);
        s_.read_ns_.fetch_add(ns, std::memory_order_relaxed);
      }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Conn* operator->() { return c_.get(); }
    Conn& operator*() { return *c_; }
    void count_write() { write_ = true; }

   private:
    PostgresStore& s_;
    bool write_;
    std::chrono::steady_clock::time_point t0_;
    std::unique_ptr<Conn> c_;
  };

  PostgresOptions opt_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int opened_ = 0;
  int waiting_ = 0;
  rules::PresenceThrottle presence_;
  std::atomic<uint64_t> reads_{0}, writes_{0}, read_ns_{0}, write_ns_{0};
};

std::unique_ptr<Store> open_postgres_store(const PostgresOptions& opt) { return std::make_unique<PostgresStore>(opt); }

int postgres_schema_version(const std::string& url) {
  Conn c(url);
  if (c.query("SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) != "t") return 0;
  Result r = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  return static_cast<int>(r.i64(0, 0));
}

}  // namespace tarvexd::store
