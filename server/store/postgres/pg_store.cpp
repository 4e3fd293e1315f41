#include "server/store/postgres/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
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
  // In place of the answer to a statement of a transaction that committed
  // while its connection went.
  static Result lost() {
    Result r(PQmakeEmptyPGresult(nullptr, PGRES_COMMAND_OK));
    r.lost_ = true;
    return r;
  }
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_), lost_(o.lost_) { o.r_ = nullptr; }
  // The answer itself: a caller that reads it refuses one that was lost.
  bool lost_answer() const { return lost_; }
  const Result& answered() const {
    if (lost_) throw StoreError("postgres: the connection went as this committed, and its answer was lost");
    return *this;
  }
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
  bool lost_ = false;
};

std::string trimmed(std::string msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

// The connection went (a restart, a terminated backend, the network) before
// the call's transaction committed, so nothing of it is in the database: the
// whole call may run again on a fresh connection. Not for an error in SQL.
struct Lost : StoreError {
  using StoreError::StoreError;
};

// Whether a transaction whose COMMIT went unanswered was committed.
enum class Outcome { Committed, Aborted, Unknown };

// Transactions committed by this thread: a call that committed one already
// (a limit taken, then a read) is not run again as a whole.
thread_local uint64_t t_commits = 0;

bool is(const char* sql, const char* what) { return std::strcmp(sql, what) == 0; }

// One connection and the statements prepared on it, named by the address of
// their (static) SQL text.
//
// A connection that breaks under a statement says what may have been
// committed. Each transaction a pooled connection begins asks for its id in
// the same round trip, and a write outside a transaction goes in one of its
// own, so that a COMMIT left unanswered is settled by asking the database
// (through `settle`) whether that id committed, instead of by guessing.
class Conn {
 public:
  explicit Conn(const std::string& url, bool prepare = true) : c_(PQconnectdb(url.c_str())), prepare_(prepare) {
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string msg = c_ ? PQerrorMessage(c_) : "out of memory";
      PQfinish(c_);
      c_ = nullptr;
      // Nothing was sent: a call may wait for the database and run again.
      throw Lost("cannot connect to PostgreSQL: " + trimmed(msg));
    }
    // Notices (e.g. from IF NOT EXISTS) are not for the service's output.
    PQsetNoticeProcessor(
        c_, [](void*, const char*) {}, nullptr);
  }
  ~Conn() { PQfinish(c_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool broken() const { return PQstatus(c_) != CONNECTION_OK; }
  // False when the server has closed this idle connection (a restart, an
  // idle timeout, an administrator). A connection that listens for nothing
  // hears nothing while idle but the server's last word ("terminating
  // connection"), which libpq would pass to the (silent) notice processor:
  // anything at all to read means it is going. Taken as alive, its next
  // request would meet only the closed socket, and could not tell whether
  // the server had run it.
  bool alive() {
    if (broken()) return false;
    pollfd p{PQsocket(c_), POLLIN, 0};
    if (p.fd < 0) return false;
    return ::poll(&p, 1, 0) == 0;
  }
  PGconn* raw() { return c_; }
  bool in_transaction() const { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

  // For a pooled connection: `settle` tells whether a transaction id
  // committed; `writing` puts a statement sent outside a transaction in a
  // transaction of its own (still one round trip), so that it has an id.
  void pooled(std::function<Outcome(int64_t)> settle) { settle_ = std::move(settle); }
  void writing(bool on) { writing_ = on; }

  Result query(const char* sql, const Params& p = Params()) {
    if (writing_ && settle_ && !in_transaction()) {
      std::vector<Result> r = pipeline({{"BEGIN", Params()}, {sql, p}, {"COMMIT", Params()}});
      r[1].answered();
      return std::move(r[1]);
    }
    const bool in_tx = in_transaction();
    if (!prepare_) {
      std::vector<const char*> ptr;
      std::vector<int> len;
      p.views(ptr, len);
      return checked(PQexecParams(c_, sql, p.size(), nullptr, ptr.data(), len.data(), p.formats(), 0), sql, in_tx);
    }
    char name[32];
    std::snprintf(name, sizeof name, "q%p", static_cast<const void*>(sql));
    if (!prepared_.count(sql)) {
      checked(PQprepare(c_, name, sql, 0, nullptr), sql, true);  // a prepare commits nothing
      prepared_.insert(sql);
    }
    std::vector<const char*> ptr;
    std::vector<int> len;
    p.views(ptr, len);
    return checked(PQexecPrepared(c_, name, p.size(), ptr.data(), len.data(), p.formats(), 0), sql, in_tx);
  }

  // Statements without parameters: transaction control and the schema.
  void exec(const char* sql) {
    if (settle_ && is(sql, "BEGIN") && !in_transaction()) {
      pipeline({{"BEGIN", Params()}});  // with the transaction's id
      return;
    }
    const bool in_tx = in_transaction();
    checked(PQexec(c_, sql), sql, in_tx);
  }

  // Several statements sent at once and answered together: one round trip
  // instead of one each. Each still runs on its own (and, at READ COMMITTED,
  // sees what was committed before it started, locks taken before it
  // included). Throws at the first that failed; the rest are skipped.
  struct Step {
    const char* sql;
    Params params;
  };
  std::vector<Result> pipeline(const std::vector<Step>& given) {
    const bool in_tx = in_transaction();
    // A transaction begun here learns its id in this same round trip.
    static const Step kXid{"SELECT txid_current()", Params()};
    const bool begins = settle_ && !in_tx && !given.empty() && is(given[0].sql, "BEGIN");
    std::vector<const Step*> steps;
    for (const Step& st : given) {
      steps.push_back(&st);
      if (begins && steps.size() == 1) steps.push_back(&kXid);
    }
    if (begins) xid_.reset();
    const size_t none = steps.size();
    size_t commit_at = none;
    for (size_t i = 0; i < steps.size(); ++i)
      if (is(steps[i]->sql, "COMMIT")) commit_at = i;

    if (PQenterPipelineMode(c_) != 1) throw StoreError("postgres: cannot enter pipeline mode");
    struct Leave {
      PGconn* c;
      ~Leave() { PQexitPipelineMode(c); }
    } leave{c_};
    std::vector<Result> out;
    // The connection went: what may be in the database decides whether the
    // call may run again.
    auto lost = [&](const std::string& where, bool maybe_committed) -> std::vector<Result> {
      if (maybe_committed) {
        if (commit_at == none && writing_ && !in_tx && !begins)
          throw StoreError(where + "; whether it was written is unknown");
        if (commit_at != none) {
          settle_commit(where);  // throws unless it committed
          while (out.size() < given.size()) out.push_back(Result::lost());
          return std::move(out);
        }
      }
      throw Lost(where);
    };
    std::vector<const char*> ptr;
    std::vector<int> len;
    std::vector<bool> prepares;
    std::unordered_set<const char*> preparing;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& st = *steps[i];
      char name[32];
      std::snprintf(name, sizeof name, "q%p", static_cast<const void*>(st.sql));
      st.params.views(ptr, len);
      bool sent;
      if (!prepare_) {
        prepares.push_back(false);
        sent = PQsendQueryParams(c_, st.sql, st.params.size(), nullptr, ptr.data(), len.data(), st.params.formats(),
                                 0) == 1;
      } else {
        const bool prepare = !prepared_.count(st.sql) && preparing.insert(st.sql).second;
        sent = !(prepare && !PQsendPrepare(c_, name, st.sql, 0, nullptr));
        prepares.push_back(prepare);
        sent = sent &&
               PQsendQueryPrepared(c_, name, st.params.size(), ptr.data(), len.data(), st.params.formats(), 0) == 1;
      }
      // The transaction's id is sent back at once, not with the rest: a
      // transaction sent whole whose answers go with the connection can then
      // still be asked after.
      if (sent && steps[i] == &kXid) sent = PQsendFlushRequest(c_) == 1;
      if (!sent) {
        const std::string where = "postgres: " + trimmed(PQerrorMessage(c_)) + " (sending: " + shorter(st.sql) + ")";
        if (!broken()) throw StoreError(where);
        // What was queued before may have gone out (a full buffer is
        // flushed), a COMMIT or a write outside a transaction included.
        return lost(where, (commit_at < i) || (!in_tx && !begins && i > 0));
      }
    }
    if (!PQpipelineSync(c_)) {
      const std::string where = "postgres: " + trimmed(PQerrorMessage(c_)) + " (sending the pipeline)";
      if (!broken()) throw StoreError(where);
      return lost(where, true);
    }
    // The first step that failed, and the server's code for why.
    size_t failed = none;
    std::string error, state;
    auto take = [&](size_t i, bool keep) {
      PGresult* r = PQgetResult(c_);
      if (!r) {  // the connection went before this step was answered
        if (failed == none) {
          failed = i;
          error = trimmed(PQerrorMessage(c_));
        }
        return false;
      }
      ExecStatusType st = PQresultStatus(r);
      const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
      if (!ok && failed == none) {
        failed = i;
        error = trimmed(PQresultErrorMessage(r));
        const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = code ? code : "";
      }
      // keep: the statement's own result, not its prepare's.
      if (ok && keep && steps[i] == &kXid) xid_ = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      if (ok && keep && i == commit_at) ++t_commits;
      if (keep && steps[i] != &kXid)
        out.emplace_back(r);
      else
        PQclear(r);
      PGresult* end = PQgetResult(c_);  // the null that ends each statement's results
      if (end) PQclear(end);
      return ok;
    };
    for (size_t i = 0; i < steps.size() && !broken(); ++i) {
      // A statement prepared before a later one failed stays prepared on the
      // connection: it must not be prepared again under the same name.
      if (prepares[i] && take(i, false)) prepared_.insert(steps[i]->sql);
      if (!broken()) take(i, true);
    }
    if (!broken()) {
      PGresult* sync = PQgetResult(c_);  // PGRES_PIPELINE_SYNC
      if (sync) PQclear(sync);
    }
    const std::string where =
        "postgres: " + error + " (in: " + shorter(failed == none ? "the pipeline" : steps[failed]->sql) + ")";
    if (!broken()) {
      if (failed != none) throw StoreError(where);
      return out;
    }
    // The connection went. A COMMIT answered is in, whatever came after.
    if (commit_at != none && (failed == none || failed > commit_at)) {
      while (out.size() < given.size()) out.push_back(Result::lost());
      return out;
    }
    // An error in the SQL itself, before the connection went, stopped the
    // rest: nothing of it is in.
    const bool stopping = state.empty() || state.rfind("57", 0) == 0 || state.rfind("08", 0) == 0;
    if (!stopping) throw StoreError(where);
    // The server answered up to `failed`. Having said itself that it stops
    // (terminated, shutting down: class 57), it ran nothing after; a
    // connection that just went may have run the rest, the COMMIT included.
    const bool told = state.rfind("57", 0) == 0;
    if (commit_at == none) return lost(where, !in_tx && !begins && (failed > 0 || !told));
    return lost(where, failed == commit_at || !told);
  }

 private:
  static std::string shorter(const char* sql) {
    std::string what = sql ? sql : "?";
    if (what.size() > 70) what = what.substr(0, 70) + "...";
    return what;
  }
  Result checked(PGresult* r, const char* sql, bool in_tx) {
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
      if (is(sql, "COMMIT")) ++t_commits;
      return Result(r);
    }
    std::string msg = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(c_));
    PQclear(r);
    std::string where = "postgres: " + msg + " (in: " + shorter(sql) + ")";
    if (!broken()) throw StoreError(where);
    if (is(sql, "COMMIT")) {
      settle_commit(where);
      return Result::lost();
    }
    // Inside a transaction that never committed, or a read on its own.
    if (in_tx || !writing_) throw Lost(where);
    throw StoreError(where + "; whether it was written is unknown");
  }
  // The connection went with a COMMIT unanswered: the database says whether
  // it committed. Returns when it did; throws Lost when it did not.
  void settle_commit(const std::string& where) {
    if (!settle_ || !xid_) throw StoreError(where + "; whether it committed is unknown");
    switch (settle_(*xid_)) {
      case Outcome::Committed:
        ++t_commits;
        return;
      case Outcome::Aborted:
        throw Lost(where);
      case Outcome::Unknown:
        break;
    }
    throw StoreError(where + "; whether it committed is unknown");
  }
  PGconn* c_;
  bool prepare_;  // off behind a pooler that hands each transaction any server connection
  std::unordered_set<const char*> prepared_;
  std::function<Outcome(int64_t)> settle_;
  bool writing_ = false;
  std::optional<int64_t> xid_;  // of the transaction begun last
};

// Runs the migrations that the database lacks; an advisory lock keeps two
// servers starting at once from running them twice.
void migrate(Conn& c) {
  const auto& steps = postgres_migrations();
  try {
    c.exec("BEGIN");
    // Held to the commit, so it also holds behind a transaction pooler.
    c.exec("SELECT pg_advisory_xact_lock(7401)");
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
    throw;
  }
}

}  // namespace

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const PostgresOptions& opt) : opt_(opt) {
    opt_.connections = std::max(1, opt_.connections);
    auto c = connect();
    migrate(*c);
    if (opt_.report) report_capacity(*c);
    idle_.push_back({std::move(c), std::chrono::steady_clock::now()});
    opened_ = 1;
    watcher_ = std::thread([this] { watch(); });
  }

  ~PostgresStore() override {
    {
      std::lock_guard l(pool_mutex_);
      stopping_ = true;
    }
    pool_cv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    {
      std::lock_guard l(announce_m_);
      announce_stop_ = true;
    }
    announce_work_.notify_all();
    if (announcer_.joinable()) announcer_.join();
  }

  bool watch_boards(BoardWatch w) override {
    if (opt_.listen_url == "-") return false;
    std::lock_guard l(watch_m_);
    board_watch_ = std::move(w);
    return true;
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
    Result r =
        u->query("SELECT table_id, descending, verified_only FROM score_tables WHERE game_id = $1 ORDER BY table_id",
                 Params().add(game));
    std::vector<TableInfo> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back(
          {static_cast<int>(r.i64(i, 0)), r.boolean(i, 1) ? Order::Descending : Order::Ascending, r.boolean(i, 2)});
    return out;
  }

  bool set_verified_only(int64_t game, int table, bool on) override {
    Use u(*this, true);
    Result r = u->query("UPDATE score_tables SET verified_only = $1 WHERE game_id = $2 AND table_id = $3",
                        Params().add(on ? "true" : "false").add(game).add(table));
    return r.affected() > 0;
  }

  // --- runs --------------------------------------------------------------

  int64_t issue_ticket(int64_t game, const std::string& user_key, int table, uint64_t seed, int64_t now) override {
    Use u(*this, true);
    Result r = u->query(
        "INSERT INTO tickets (game_id, table_id, user_key, seed, issued) VALUES ($1, $2, $3, $4, $5) RETURNING id",
        Params().add(game).add(table).add(user_key).add(static_cast<int64_t>(seed)).add(now));
    return r.i64(0, 0);
  }

  RunAdmission admit_run(int64_t game, const RunSubmission& run, const RunLimits& limits) override {
    Use u(*this, true);
    Tx tx(*u);
    rules::TicketView t;
    uint64_t seed = 0;
    {
      // Locked: of two servers redeeming one ticket, the second reads it redeemed.
      Result r = u->query(
          "SELECT user_key, table_id, issued, redeemed, seed FROM tickets WHERE id = $1 AND game_id = $2 FOR UPDATE",
          Params().add(run.ticket).add(game));
      if (r.rows() > 0) {
        t = {true, r.text(0, 0), static_cast<int>(r.i64(0, 1)), r.i64(0, 2), r.i64(0, 3) != 0};
        seed = static_cast<uint64_t>(r.i64(0, 4));
      }
    }
    rules::RunDecision d = rules::admit_run(run, t, run.at, limits);
    if (d.redeem) u->query("UPDATE tickets SET redeemed = $1 WHERE id = $2", Params().add(run.at).add(run.ticket));
    const bool pending = d.state == RunState::Pending;
    Result r = u->query(
        "INSERT INTO runs (game_id, table_id, user_key, user_name, score, ticket, seed, state, reason, at, owner, "
        "lease_until, replay) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id",
        Params()
            .add(game)
            .add(run.table)
            .add(run.user_key)
            .add(run.user_name)
            .add(run.score)
            .add(run.ticket)
            .add(static_cast<int64_t>(seed))
            .add(static_cast<int>(d.state))
            .add(d.reason)
            .add(run.at)
            .add(pending ? run.owner : std::string())
            .add(pending ? run.lease_until : int64_t{0})
            .add(pending ? run.replay : std::string()));
    RunAdmission out{r.i64(0, 0), d.state, d.reason, seed};
    tx.commit();
    return out;
  }

  std::vector<PendingRun> lease_stale_runs(const std::string& owner, int64_t now, int64_t lease_until,
                                           size_t max) override {
    Use u(*this, true);
    // SKIP LOCKED: servers sweeping at once each take other runs.
    Result r = u->query(
        "UPDATE runs SET owner = $1, lease_until = $2 WHERE id IN (SELECT id FROM runs WHERE state = 1 AND "
        "lease_until < $3 ORDER BY id LIMIT $4 FOR UPDATE SKIP LOCKED) "
        "RETURNING id, game_id, table_id, user_key, user_name, score, ticket, seed, replay",
        Params().add(owner).add(lease_until).add(now).add(static_cast<int64_t>(max)));
    std::vector<PendingRun> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({r.i64(i, 0), r.i64(i, 1), static_cast<int>(r.i64(i, 2)), r.text(i, 3), r.text(i, 4), r.dbl(i, 5),
                     r.i64(i, 6), static_cast<uint64_t>(r.i64(i, 7)), r.text(i, 8)});
    return out;
  }

  bool finish_run(int64_t run, const std::string& owner, RunState state, const std::string& reason,
                  int64_t now) override {
    Use u(*this, true);
    Result r = u->query(
        "UPDATE runs SET state = $1, reason = $2, verified_at = $3, replay = '' "
        "WHERE id = $4 AND state = 1 AND owner = $5",
        Params().add(static_cast<int>(state)).add(reason).add(now).add(run).add(owner));
    return r.affected() > 0;
  }

  std::vector<RunRecord> runs(int64_t game, int table, size_t limit) override {
    Use u(*this, false);
    Result r = u->query(
        "SELECT id, table_id, user_name, score, state, reason, ticket, at, verified_at FROM runs "
        "WHERE game_id = $1 AND table_id = $2 ORDER BY id DESC LIMIT $3",
        Params().add(game).add(table).add(static_cast<int64_t>(limit)));
    std::vector<RunRecord> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({r.i64(i, 0), static_cast<int>(r.i64(i, 1)), r.text(i, 2), r.dbl(i, 3),
                     static_cast<RunState>(r.i64(i, 4)), r.text(i, 5), r.i64(i, 6), r.i64(i, 7), r.i64(i, 8)});
    return out;
  }

  std::vector<int> run_states(int64_t game, int table, const std::vector<ScoreRecord>& rows) override {
    std::vector<int> out(rows.size(), 0);
    if (rows.empty()) return out;
    Use u(*this, false);
    // One round trip for the whole reply: each row's best run state.
    std::string keys = "{", scores = "{";
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) {
        keys += ',';
        scores += ',';
      }
      std::string k = rows[i].user;
      for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      keys += '"' + k + '"';  // user names are letters and digits
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, rows[i].score);
      scores += std::string(buf, res.ptr);
    }
    keys += '}';
    scores += '}';
    Result r = u->query(
        "SELECT w.n, (SELECT v.state FROM runs v WHERE v.game_id = $1 AND v.table_id = $2 AND v.user_key = w.k "
        "AND v.score = w.s ORDER BY CASE v.state WHEN 2 THEN 0 WHEN 1 THEN 1 WHEN 4 THEN 2 ELSE 3 END LIMIT 1) "
        "FROM unnest($3::text[], $4::float8[]) WITH ORDINALITY AS w(k, s, n)",
        Params().add(game).add(table).add(keys).add(scores));
    for (int i = 0; i < r.rows(); ++i) {
      const size_t n = static_cast<size_t>(r.i64(i, 0)) - 1;
      if (n < out.size() && !r.null(i, 1)) out[n] = static_cast<int>(r.i64(i, 1));
    }
    return out;
  }

  bool submit_score(int64_t game, const ScoreSubmission& s, bool create_missing) override {
    if (s.rule == KeepRule::Best && keeps_best(game, s)) return true;
    if (!write_score(game, s, create_missing)) return false;
    announce(std::to_string(game) + ":" + std::to_string(s.table));
    return true;
  }

  // A submission that reads nothing to decide (every score kept, or only the
  // latest) in one round trip: the rules decide on what the store is known
  // to hold (the table's order, seen before and never changed once made; a
  // guest's name free), and the write runs only where the database still
  // agrees, checked under the same locks. Where it does not, nothing is
  // written and the submission takes the way that reads first.
  struct AtOnce {
    enum How { Written, NotTried, Unsure } how = NotTried;
    bool descending = true;
  };
  // The view's assumptions as SQL, after `head`: over $1 game, $2 table,
  // $3 user key, $4 order.
  static const char* guard_sql(bool guest, const char* head) {
    static const std::string kTable =
        "EXISTS (SELECT 1 FROM score_tables WHERE game_id = $1 AND table_id = $2 AND descending = $4)";
    static const std::string kName = " AND NOT EXISTS (SELECT 1 FROM users WHERE name_key = $3)";
    // A handful of heads, each a literal of this file, and each statement
    // kept for the process: statements are prepared by their text's address.
    static std::mutex m;
    static std::map<std::pair<const char*, bool>, std::string> made;
    std::lock_guard l(m);
    auto& sql = made[{head, guest}];
    if (sql.empty()) sql = head + kTable + (guest ? kName : "");
    return sql.c_str();
  }
  static Params guard_params(int64_t game, const ScoreSubmission& s, bool descending) {
    return Params().add(game).add(s.table).add(s.user_key).add(descending ? "true" : "false");
  }
  // The row's own values, after those that say whose row it is.
  static Params row_params(Params p, const ScoreSubmission& s, double rank_key) {
    return p.add(s.user_name).add(s.score).add(rank_key).add(s.at).add(static_cast<int>(s.rule));
  }

  // `descending`: the table's order, as seen before.
  AtOnce write_score_at_once(Conn& c, int64_t game, const ScoreSubmission& s, bool descending, bool create_missing) {
    AtOnce out;
    out.descending = descending;
    rules::SubmissionView assumed;
    assumed.descending = descending;
    const auto w = rules::decide(s, assumed, create_missing);
    if (!w || w->create_table || !w->insert) return out;
    std::vector<Conn::Step> steps;
    steps.push_back({"BEGIN", Params()});
    if (s.guest) steps.push_back({kLockSql, Params().add(name_lock(s.user_key))});
    steps.push_back({kLockSql, Params().add(score_lock(game, s.table, s.user_key))});
    if (w->drop_user_rows_except)
      steps.push_back({guard_sql(s.guest,
                                 "DELETE FROM scores WHERE game_id = $1 AND table_id = $2 AND user_key = $3 AND "
                                 "id != $5 AND "),
                       guard_params(game, s, descending).add(*w->drop_user_rows_except)});
    const size_t put_at = steps.size();
    steps.push_back(
        {guard_sql(
             s.guest,
             "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, "
             "kind) SELECT $1::bigint, $2::int, $3::text, $5::text, $6::float8, $7::float8, $8::bigint, $9::smallint "
             "WHERE "),
         row_params(guard_params(game, s, descending), s, w->rank_key)});
    steps.push_back({"COMMIT", Params()});
    Tx tx(c, nullptr);  // begun and ended by the pipeline
    std::vector<Result> r = c.pipeline(steps);
    tx.committed();
    if (r[put_at].lost_answer()) {
      out.how = AtOnce::Unsure;
    } else if (r[put_at].affected() == 1) {
      out.how = AtOnce::Written;
    } else {
      forget_order(game, s.table);  // the database disagreed: the next reads it first
    }
    return out;
  }

  std::optional<bool> known_order(int64_t game, int table) {
    std::lock_guard l(orders_m_);
    auto it = orders_.find({game, table});
    if (it == orders_.end()) return std::nullopt;
    return it->second;
  }
  void remember_order(int64_t game, int table, bool descending) {
    std::lock_guard l(orders_m_);
    if (orders_.size() >= 100000) orders_.clear();  // many tables: start over rather than grow
    orders_[{game, table}] = descending;
  }
  void forget_order(int64_t game, int table) {
    std::lock_guard l(orders_m_);
    orders_.erase({game, table});
  }

  bool write_score(int64_t game, const ScoreSubmission& s, bool create_missing) {
    AtOnce at_once;
    // Keeping only the best must read the user's best first.
    const std::optional<bool> order = s.rule == KeepRule::Best ? std::nullopt : known_order(game, s.table);
    if (order) {
      Use u(*this, true);
      at_once = write_score_at_once(*u, game, s, *order, create_missing);
    }
    if (at_once.how == AtOnce::Written) return true;
    // The answer went with the connection after the COMMIT went through:
    // whether the row went in is what the checks say now, on a connection
    // of its own (the lost one is back in the pool's hands first).
    if (at_once.how == AtOnce::Unsure)
      return again([&] {
        Use u(*this, false);
        // ($3 named for a guard that does not read it: every parameter needs a type.)
        return u->query(guard_sql(s.guest, "SELECT $3::text WHERE "), guard_params(game, s, at_once.descending))
                   .rows() > 0;
      });
    Use u(*this, true);
    // Two round trips: what the rules read (under the locks), then what they write.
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
      look.push_back({kLockSql, Params().add(name_lock(s.user_key))});
      look.push_back({kRegistered, Params().add(s.user_key)});
    }
    // One user's rows in one table change under this lock, on any server.
    look.push_back({kLockSql, Params().add(score_lock(game, s.table, s.user_key))});
    const size_t order_at = look.size();
    look.push_back({kOrder, Params().add(game).add(s.table)});
    if (s.rule == KeepRule::Best) look.push_back({kBest, Params().add(game).add(s.table).add(s.user_key)});
    Tx tx(*u, nullptr);  // begun by the pipeline
    std::vector<Result> seen = u->pipeline(look);
    rules::SubmissionView v;
    if (s.guest) v.name_registered = seen[2].rows() > 0;
    if (seen[order_at].rows()) {
      v.descending = seen[order_at].boolean(0, 0);
      remember_order(game, s.table, *v.descending);
    }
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
           row_params(Params().add(game).add(s.table).add(s.user_key), s, w->rank_key)});
    put.push_back({"COMMIT", Params()});
    u->pipeline(put);
    tx.committed();
    return true;
  }

  // A window that holds many of the table's best rows (a month or a year of
  // a board that grows evenly) is answered from the head of the ranking: of
  // the best kWindowHead rows, those in the window are the window's best
  // whenever there are `limit` of them. One index-only walk of a bounded
  // length; fewer than `limit` means the time buckets must answer.
  static constexpr int kWindowHead = 2000;
  // A tenth of the table's time or more: on a board that grows evenly such a
  // window holds about 200 of the best 2,000 rows, so the head answers it.
  static bool spans_much_of(int64_t lo, int64_t hi, int64_t first, int64_t last) {
    return (static_cast<double>(hi) - static_cast<double>(lo) + 1) * 10 >=
           static_cast<double>(last) - static_cast<double>(first) + 1;
  }
  static Result best_in_head(Conn& c, int64_t game, int table, int limit, std::optional<int64_t> from,
                             std::optional<int64_t> to) {
    if (limit <= 0 || limit > kWindowHead) return Result(nullptr);
    return c.query(
        "SELECT user_name, score, at FROM (SELECT user_name, score, at, rank_key, id FROM scores "
        "WHERE game_id = $1 AND table_id = $2 ORDER BY rank_key, id LIMIT $5) h "
        "WHERE at >= $3 AND at <= $4 ORDER BY rank_key, id LIMIT $6",
        Params()
            .add(game)
            .add(table)
            .add(from.value_or(std::numeric_limits<int64_t>::min()))
            .add(to.value_or(std::numeric_limits<int64_t>::max()))
            .add(kWindowHead)
            .add(limit));
  }

  std::optional<std::vector<ScoreRecord>> top_scores(int64_t game, int table, int limit, std::optional<int64_t> from,
                                                     std::optional<int64_t> to) override {
    Use u(*this, false);
    Tx tx(*u, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");  // the check and the rows from one snapshot
    bool verified_only = false;
    {
      Result r = u->query("SELECT verified_only FROM score_tables WHERE game_id = $1 AND table_id = $2",
                          Params().add(game).add(table));
      if (r.rows() == 0) return std::nullopt;
      verified_only = r.boolean(0, 0);
    }
    std::vector<ScoreRecord> out;
    auto take = [&](const Result& r) {
      out.reserve(static_cast<size_t>(r.rows()));
      for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.dbl(i, 1), r.i64(i, 2)});
    };
    if (verified_only) {
      take(u->query(
          "SELECT user_name, score, at FROM scores s WHERE game_id = $1 AND table_id = $2 AND at >= $3 AND at <= $4 "
          "AND EXISTS (SELECT 1 FROM runs v WHERE v.game_id = s.game_id AND v.table_id = s.table_id "
          "AND v.user_key = s.user_key AND v.score = s.score AND v.state = 2) ORDER BY rank_key, id LIMIT $5",
          Params()
              .add(game)
              .add(table)
              .add(from.value_or(std::numeric_limits<int64_t>::min()))
              .add(to.value_or(std::numeric_limits<int64_t>::max()))
              .add(limit)));
    } else if (!from && !to) {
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
      // Narrowed to the rows there are, so an open end costs nothing; the
      // table's own first and last times say how much of it the window spans.
      Result ends = u->query(
          "SELECT (SELECT MIN(at) FROM scores WHERE game_id = $1 AND table_id = $2 AND at >= $3 AND at <= $4), "
          "(SELECT MAX(at) FROM scores WHERE game_id = $1 AND table_id = $2 AND at >= $3 AND at <= $4), "
          "(SELECT MIN(at) FROM scores WHERE game_id = $1 AND table_id = $2), "
          "(SELECT MAX(at) FROM scores WHERE game_id = $1 AND table_id = $2)",
          Params()
              .add(game)
              .add(table)
              .add(from.value_or(std::numeric_limits<int64_t>::min()))
              .add(to.value_or(std::numeric_limits<int64_t>::max())));
      bool answered = false;
      if (limit > 0 && ends.rows() == 1 && !ends.null(0, 0) &&
          spans_much_of(ends.i64(0, 0), ends.i64(0, 1), ends.i64(0, 2), ends.i64(0, 3))) {
        Result head = best_in_head(*u, game, table, limit, from, to);
        if (head.rows() >= limit) {
          take(head);
          answered = true;
        }
      }
      if (!answered && limit > 0 && ends.rows() == 1 && !ends.null(0, 0)) {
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
    if (!write_account(a)) return false;
    announce("*");  // it took a guest's rows off every board
    return true;
  }

  bool write_account(const NewAccount& a) {
    Use u(*this, true);
    Tx tx(*u);
    lock(*u, name_lock(a.key));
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
    u->query("DELETE FROM fleet_limits WHERE at < $1 AND (pending = 0 OR pending_at < $1)", Params().add(stale_before));
    tx.commit();
  }

  std::vector<LimitState> load_limits() override {
    Use u(*this, false);
    Result r = u->query("SELECT key, level, at FROM limits ORDER BY key");
    std::vector<LimitState> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.dbl(i, 1), r.i64(i, 2)});
    return out;
  }

  // --- limits the fleet shares ---------------------------------------------
  // Each is one round trip: the statement between BEGIN and COMMIT in one
  // pipeline, committed without waiting for the disk (a limit's last few
  // milliseconds lost in a database crash hand nobody much), so a hot row
  // (a game's bucket) is locked only while its statement runs.

  bool holds_limits() const override { return true; }

  int take_buckets(const std::vector<Bucket>& buckets, double now) override {
    if (buckets.empty()) return -1;
    // Refilled to now, then one taken, or the row left alone when it has
    // none. Each later bucket is taken only when every earlier one was.
    static constexpr const char* kOne =
        "INSERT INTO fleet_limits AS f (key, level, at) VALUES ($1::text, $3::float8 - 1, $4::float8) "
        "ON CONFLICT (key) DO UPDATE SET level = LEAST($3::float8, f.level + GREATEST(0, $4::float8 - f.at) * "
        "$2::float8) - 1, "
        "at = GREATEST(f.at, $4::float8) WHERE LEAST($3::float8, f.level + GREATEST(0, $4::float8 - f.at) * "
        "$2::float8) >= 1 RETURNING 1";
    static constexpr const char* kTwo =
        "WITH a AS (INSERT INTO fleet_limits AS f (key, level, at) VALUES ($1::text, $3::float8 - 1, $7::float8) "
        "ON CONFLICT (key) DO UPDATE SET level = LEAST($3::float8, f.level + GREATEST(0, $7::float8 - f.at) * "
        "$2::float8) - 1, "
        "at = GREATEST(f.at, $7::float8) WHERE LEAST($3::float8, f.level + GREATEST(0, $7::float8 - f.at) * "
        "$2::float8) >= 1 RETURNING 1), "
        "b AS (INSERT INTO fleet_limits AS f (key, level, at) SELECT $4::text, $6::float8 - 1, $7::float8 WHERE EXISTS "
        "(SELECT 1 FROM a) "
        "ON CONFLICT (key) DO UPDATE SET level = LEAST($6::float8, f.level + GREATEST(0, $7::float8 - f.at) * "
        "$5::float8) - 1, "
        "at = GREATEST(f.at, $7::float8) WHERE LEAST($6::float8, f.level + GREATEST(0, $7::float8 - f.at) * "
        "$5::float8) >= 1 RETURNING 1) "
        "SELECT (SELECT COUNT(*) FROM a), (SELECT COUNT(*) FROM b)";
    static constexpr const char* kGiveBack =
        "UPDATE fleet_limits SET level = LEAST($2::float8, level + 1) WHERE key = $1::text";
    if (buckets.size() > 2) throw StoreError("postgres: at most two buckets a write");
    const Bucket& a = buckets[0];
    if (buckets.size() == 1) {
      Result r = quick(kOne, Params().add(a.key).add(a.per_second).add(a.burst).add(now));
      return r.rows() ? -1 : 0;
    }
    const Bucket& b = buckets[1];
    Result r = quick(
        kTwo, Params().add(a.key).add(a.per_second).add(a.burst).add(b.key).add(b.per_second).add(b.burst).add(now));
    if (r.i64(0, 0) == 0) return 0;
    if (r.i64(0, 1) == 1) return -1;
    quick(kGiveBack, Params().add(a.key).add(a.burst));  // the first was taken for a write that is not made
    return 1;
  }

  LoginClaim claim_login(const std::string& key, int free_failures, int64_t max_delay_s, int64_t now) override {
    // A check may start while the pair is outside its wait even were every
    // check in flight to fail. Checks in flight whose server never ended them
    // (it stopped) count as failures after a minute.
    static constexpr const char* kClaim =
        "INSERT INTO fleet_limits AS f (key, level, at, pending, pending_at) VALUES ($1::text, 0, 0, 1, $2::bigint) "
        "ON CONFLICT (key) DO UPDATE SET "
        "level = f.level + CASE WHEN f.pending_at < $2::bigint - 60 THEN f.pending ELSE 0 END, "
        "pending = CASE WHEN f.pending_at < $2::bigint - 60 THEN 1 ELSE f.pending + 1 END, pending_at = $2::bigint "
        "WHERE f.level + f.pending < $3::float8 OR ((f.pending = 0 OR f.pending_at < $2::bigint - 60) AND "
        "$2::bigint >= f.at + CASE WHEN f.level < $3::float8 THEN 0 ELSE LEAST(power(2, LEAST(f.level - $3::float8, "
        "30)), $4::float8) END) "
        "RETURNING 1";
    static constexpr const char* kPending =
        "SELECT 1 FROM fleet_limits WHERE key = $1::text AND pending > 0 AND pending_at >= $2::bigint - 60";
    Result r = quick(kClaim, Params().add(key).add(now).add(free_failures).add(max_delay_s));
    if (r.rows()) return LoginClaim::Claimed;
    return again([&] {
      Use u(*this, false);
      return u->query(kPending, Params().add(key).add(now)).rows() ? LoginClaim::Pending : LoginClaim::Wait;
    });
  }

  void end_login(const std::string& key, bool right, int64_t claimed_at) override {
    if (right)
      quick(
          // The row goes with the stale ones once no check is in flight.
          "UPDATE fleet_limits SET level = 0, at = 0, pending = GREATEST(pending - 1, 0) WHERE key = $1::text",
          Params().add(key));
    else
      quick(
          "UPDATE fleet_limits SET level = level + 1, at = GREATEST(at, $2::bigint), pending = GREATEST(pending - 1, "
          "0) "
          "WHERE key = $1::text",
          Params().add(key).add(claimed_at));
  }

  int login_failures(const std::string& key) override {
    Use u(*this, false);
    Result r = u->query("SELECT level FROM fleet_limits WHERE key = $1", Params().add(key));
    return r.rows() ? static_cast<int>(r.dbl(0, 0)) : 0;
  }

  bool claim_signup(const std::string& key, int per_hour, int64_t now) override {
    // `at` is the hour's first second.
    Result r = quick(
        "INSERT INTO fleet_limits AS f (key, level, at) VALUES ($1::text, 1, $2::float8) "
        "ON CONFLICT (key) DO UPDATE SET level = CASE WHEN f.at = $2::float8 THEN f.level + 1 ELSE 1 END, at = "
        "$2::float8 "
        "WHERE f.at <> $2::float8 OR f.level < $3::float8 RETURNING 1",
        Params().add(key).add(now / 3600 * 3600).add(per_hour));
    return r.rows() > 0;
  }

  size_t prune(const Retention& ret) override {
    const size_t removed = prune_rows(ret);
    if (removed) announce("*");
    return removed;
  }

  size_t prune_rows(const Retention& ret) {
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

  // Runs a call; when its connection went before anything of it committed,
  // waits for the database (up to --db-wait) and runs it once more on a
  // fresh connection. A call whose COMMIT went unanswered was settled by
  // asking the database (Conn), so it is never run twice.
  template <class F>
  auto again(F&& f) -> decltype(f()) {
    const uint64_t before = t_commits;
    try {
      return f();
    } catch (const Lost& e) {
      if (t_commits != before) throw StoreError(std::string(e.what()) + " (after part of the call was committed)");
      await_database();
    }
    try {
      return f();
    } catch (const Lost& e) {
      throw StoreError(e.what());
    }
  }

 private:
  std::unique_ptr<Conn> connect() {
    auto c = std::make_unique<Conn>(opt_.url, opt_.prepare);
    c->pooled([this](int64_t xid) { return outcome_of(xid); });
    return c;
  }

  // Polls until a connection opens (then pooled for the call that runs
  // again), for --db-wait at most.
  void await_database() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, opt_.wait_ms));
    for (;;) {
      try {
        auto c = connect();
        std::lock_guard l(pool_mutex_);
        if (opened_ < opt_.connections) {
          idle_.push_back({std::move(c), std::chrono::steady_clock::now()});
          ++opened_;
          pool_cv_.notify_one();
        }
        return;
      } catch (const StoreError&) {
      }
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Whether the transaction `xid` committed, asked on a connection of its
  // own once the database answers (for --db-wait at most).
  Outcome outcome_of(int64_t xid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, opt_.wait_ms));
    for (;;) {
      try {
        Conn c(opt_.url, false);
        Result r = c.query("SELECT txid_status($1::bigint)", Params().add(xid));
        if (r.null(0, 0)) return Outcome::Unknown;  // too old to tell
        const std::string st = r.text(0, 0);
        if (st == "committed") return Outcome::Committed;
        if (st == "aborted") return Outcome::Aborted;
        // In progress: the backend that ran it is still on its way out.
      } catch (const StoreError&) {
      }
      if (std::chrono::steady_clock::now() >= until) return Outcome::Unknown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Says how many connections this server may open, and warns when the
  // database takes fewer from ordinary roles.
  void report_capacity(Conn& c) {
    const int mine = opt_.connections + (opt_.listen_url == "-" ? 0 : 2);
    try {
      Result r = c.query(
          "SELECT current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int");
      const int allowed = static_cast<int>(r.i64(0, 0));
      std::fprintf(stderr,
                   "tarvexd: PostgreSQL: this server opens up to %d connections (%d for requests%s); the database "
                   "takes %d from ordinary roles\n",
                   mine, opt_.connections,
                   mine > opt_.connections ? ", 1 announcing its writes, 1 listening for other servers'" : "", allowed);
      if (mine > allowed)
        std::fprintf(stderr,
                     "tarvexd: warning: that is more than the database allows; lower --db-connections or raise "
                     "max_connections\n");
    } catch (const StoreError&) {  // a pooler may not answer settings; saying the pool is enough
      std::fprintf(stderr, "tarvexd: PostgreSQL: this server opens up to %d connections\n", mine);
    }
  }

  // After a commit that changed boards: every server listening drops its
  // kept replies of that table ("*": of every table). The write is answered
  // at once; its announcement leaves within kAnnounceEvery, with those of
  // every write meanwhile, in one short transaction of its own that does not
  // wait for the disk. Waiting for it cost each write a round trip, and the
  // database a notification for nearly every write: a third of what a
  // server could store, and more with every server added.
  static constexpr std::chrono::milliseconds kAnnounceEvery{10};
  void announce(const std::string& what) {
    if (opt_.listen_url == "-") return;
    std::lock_guard l(announce_m_);
    announce_pending_.insert(what);
    if (!announcer_.joinable()) announcer_ = std::thread([this] { announce_loop(); });
    announce_work_.notify_one();
  }

  void announce_loop() {
    std::unique_ptr<Conn> conn;
    std::unique_lock l(announce_m_);
    auto last = std::chrono::steady_clock::now() - kAnnounceEvery;
    for (;;) {
      announce_work_.wait(l, [&] { return !announce_pending_.empty() || announce_stop_; });
      if (announce_pending_.empty()) break;  // stopping, with nothing left to say
      // What else comes meanwhile goes with it; a stopping server says what
      // it has at once.
      announce_work_.wait_until(l, last + kAnnounceEvery, [&] { return announce_stop_; });
      std::set<std::string> batch;
      batch.swap(announce_pending_);
      const bool stopping = announce_stop_;
      l.unlock();
      std::vector<Conn::Step> steps{{"BEGIN", Params()}, {"SET LOCAL synchronous_commit = off", Params()}};
      // More than a few tables at once: one announcement of every table.
      if (batch.size() > 16) batch = {"*"};
      for (const auto& what : batch) steps.push_back({"SELECT pg_notify('tarvexd_boards', $1)", Params().add(what)});
      steps.push_back({"COMMIT", Params()});
      // A connection of its own: a batch must not queue behind the requests
      // for the pool.
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          if (!conn || !conn->alive()) {
            // A stopping server does not wait on a new connection to say
            // its last: a database out of reach would hold its stop.
            if (stopping) break;
            conn = std::make_unique<Conn>(opt_.url, opt_.prepare);
          }
          conn->pipeline(steps);
          break;
        } catch (const StoreError& e) {
          if (conn && conn->in_transaction()) conn.reset();
          // The listeners lose their connection too when the database goes
          // away, and drop every kept reply when they are back.
          if (attempt == 1) std::fprintf(stderr, "tarvexd: announcing board changes failed: %s\n", e.what());
        }
      }
      l.lock();
      last = std::chrono::steady_clock::now();
    }
  }

  // The listening thread: passes other servers' board changes on, and
  // closes pooled connections idle past their time.
  void watch() {
    std::unique_ptr<Conn> listen;
    auto last_try = std::chrono::steady_clock::now() - std::chrono::hours(1);
    auto tell = [&](auto&& f) {
      std::lock_guard l(watch_m_);
      if (board_watch_.changed) f(board_watch_);
    };
    for (;;) {
      {
        std::unique_lock l(pool_mutex_);
        if (stopping_) break;
        close_idle(l);
      }
      bool wanted;
      {
        std::lock_guard l(watch_m_);
        wanted = static_cast<bool>(board_watch_.changed);
      }
      if (wanted && !listen && std::chrono::steady_clock::now() - last_try > std::chrono::milliseconds(250)) {
        last_try = std::chrono::steady_clock::now();
        try {
          listen = std::make_unique<Conn>(opt_.listen_url.empty() ? opt_.url : opt_.listen_url, false);
          listen->exec("LISTEN tarvexd_boards");
          // Whatever changed while nobody listened: every kept reply goes.
          tell([](BoardWatch& w) { w.live(true); });
        } catch (const StoreError&) {
          listen.reset();
        }
      }
      if (!listen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      pollfd pfd{PQsocket(listen->raw()), POLLIN, 0};
      if (::poll(&pfd, 1, 100) > 0) {
        if (!PQconsumeInput(listen->raw()) || listen->broken()) {
          tell([](BoardWatch& w) { w.live(false); });
          listen.reset();
          continue;
        }
        while (PGnotify* n = PQnotifies(listen->raw())) {
          std::string what = n->extra ? n->extra : "*";
          PQfreemem(n);
          int64_t game = 0;
          int table = 0;
          if (what != "*" && std::sscanf(what.c_str(), "%lld:%d", reinterpret_cast<long long*>(&game), &table) == 2)
            tell([&](BoardWatch& w) { w.changed(game, table); });
          else
            tell([](BoardWatch& w) { w.changed(0, 0); });
        }
      }
    }
  }

  // Closes connections idle past their time (the oldest are at the front).
  void close_idle(std::unique_lock<std::mutex>&) {
    if (opt_.idle_seconds <= 0) return;
    const auto cut = std::chrono::steady_clock::now() - std::chrono::seconds(opt_.idle_seconds);
    while (!idle_.empty() && idle_.front().since < cut) {
      idle_.erase(idle_.begin());
      --opened_;
    }
  }

  // A Best submission that cannot change the table is answered by a read.
  bool keeps_best(int64_t game, const ScoreSubmission& s) {
    Use u(*this, false);
    // A guest under an account's name is refused, not kept: the write path
    // says so, so the shortcut stands aside for it.
    Result r = u->query(
        "SELECT t.descending, MIN(s.rank_key), COUNT(s.id), "
        "($4 AND EXISTS (SELECT 1 FROM users WHERE name_key = $3)) FROM score_tables t LEFT JOIN scores s "
        "ON s.game_id = t.game_id AND s.table_id = t.table_id AND s.user_key = $3 "
        "WHERE t.game_id = $1 AND t.table_id = $2 GROUP BY t.descending",
        Params().add(game).add(s.table).add(s.user_key).add(s.guest ? "true" : "false"));
    if (r.rows() == 0 || r.boolean(0, 3)) return false;
    return rules::keeps_stored_best(s, r.boolean(0, 0), r.i64(0, 2), r.dbl(0, 1));
  }

  // One statement committed without waiting for the disk, in one round trip.
  // Run again on its own when the connection went first: a call that makes
  // several of these does not run them all again.
  Result quick(const char* sql, const Params& p) {
    return again([&] {
      Use u(*this, true);
      Tx tx(*u, nullptr);
      std::vector<Result> r = u->pipeline(
          {{"BEGIN", Params()}, {"SET LOCAL synchronous_commit = off", Params()}, {sql, p}, {"COMMIT", Params()}});
      tx.committed();
      r[2].answered();
      return std::move(r[2]);
    });
  }

  // A lock held to the transaction's end, on any server, by its key.
  static constexpr const char* kLockSql = "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))";
  static void lock(Conn& c, const std::string& what) { c.query(kLockSql, Params().add(what)); }
  // An account's name (its sign-up, a guest's row under it).
  static std::string name_lock(const std::string& user_key) { return "name:" + user_key; }
  // One user's rows in one table.
  static std::string score_lock(int64_t game, int table, const std::string& user_key) {
    return "score:" + std::to_string(game) + ":" + std::to_string(table) + ":" + user_key;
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
      // A full pool is waited on, for a bounded time.
      const bool got = s_.pool_cv_.wait_for(l, std::chrono::milliseconds(std::max(1, s_.opt_.wait_ms)),
                                            [&] { return !s_.idle_.empty() || s_.opened_ < s_.opt_.connections; });
      --s_.waiting_;
      if (!got)
        throw StoreError("postgres: no connection of the pool's " + std::to_string(s_.opt_.connections) +
                         " came free in time");
      while (!s_.idle_.empty()) {
        c_ = std::move(s_.idle_.back().conn);
        s_.idle_.pop_back();
        // One the server closed while it waited (a restart) is replaced.
        if (c_->alive()) {
          c_->writing(write);
          return;
        }
        c_.reset();
        --s_.opened_;
      }
      ++s_.opened_;
      l.unlock();
      try {
        c_ = s_.connect();
      } catch (...) {
        std::lock_guard again(s_.pool_mutex_);
        --s_.opened_;
        s_.pool_cv_.notify_one();
        throw;
      }
      c_->writing(write);
    }
    ~Use() {
      {
        std::lock_guard l(s_.pool_mutex_);
        if (c_->broken() || c_->in_transaction()) {
          c_.reset();
          --s_.opened_;
        } else {
          s_.idle_.push_back({std::move(c_), std::chrono::steady_clock::now()});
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
    void count_write() {
      write_ = true;
      c_->writing(true);
    }

   private:
    PostgresStore& s_;
    bool write_;
    std::chrono::steady_clock::time_point t0_;
    std::unique_ptr<Conn> c_;
  };

  PostgresOptions opt_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Idle> idle_;  // the most recently used last
  int opened_ = 0;
  int waiting_ = 0;
  bool stopping_ = false;
  std::mutex watch_m_;
  BoardWatch board_watch_;
  std::thread watcher_;
  std::mutex announce_m_;
  std::condition_variable announce_work_;  // a writer has something to announce: for the announcer
  std::set<std::string> announce_pending_;
  bool announce_stop_ = false;
  std::thread announcer_;
  rules::PresenceThrottle presence_;
  std::mutex orders_m_;
  std::map<std::pair<int64_t, int>, bool> orders_;  // tables' orders seen by submissions
  std::atomic<uint64_t> reads_{0}, writes_{0}, read_ns_{0}, write_ns_{0};
};

// Every call of the store, run again once when its connection went before
// it committed (PostgresStore::again). The health check is not: it says at
// once that the database is away.
class RetriedStore final : public Store {
 public:
  explicit RetriedStore(const PostgresOptions& opt) : s_(std::make_unique<PostgresStore>(opt)) {}

  bool watch_boards(BoardWatch w) override { return s_->watch_boards(std::move(w)); }
  std::optional<Game> game_by_token(const std::string& d) override {
    return r([&] { return s_->game_by_token(d); });
  }
  std::optional<Game> create_game(const std::string& n, const std::string& d, int64_t now) override {
    return r([&] { return s_->create_game(n, d, now); });
  }
  std::optional<Game> game_by_name(const std::string& n) override {
    return r([&] { return s_->game_by_name(n); });
  }
  std::vector<Game> games() override {
    return r([&] { return s_->games(); });
  }
  void count_play(int64_t g) override {
    r([&] { s_->count_play(g); });
  }
  int64_t play_count(int64_t g) override {
    return r([&] { return s_->play_count(g); });
  }
  bool create_table(int64_t g, int t, Order o) override {
    return r([&] { return s_->create_table(g, t, o); });
  }
  std::vector<TableInfo> tables(int64_t g) override {
    return r([&] { return s_->tables(g); });
  }
  bool set_verified_only(int64_t g, int t, bool on) override {
    return r([&] { return s_->set_verified_only(g, t, on); });
  }
  int64_t issue_ticket(int64_t g, const std::string& u, int t, uint64_t seed, int64_t now) override {
    return r([&] { return s_->issue_ticket(g, u, t, seed, now); });
  }
  RunAdmission admit_run(int64_t g, const RunSubmission& run, const RunLimits& l) override {
    return r([&] { return s_->admit_run(g, run, l); });
  }
  std::vector<PendingRun> lease_stale_runs(const std::string& o, int64_t now, int64_t until, size_t max) override {
    return r([&] { return s_->lease_stale_runs(o, now, until, max); });
  }
  bool finish_run(int64_t run, const std::string& o, RunState st, const std::string& why, int64_t now) override {
    return r([&] { return s_->finish_run(run, o, st, why, now); });
  }
  std::vector<RunRecord> runs(int64_t g, int t, size_t limit) override {
    return r([&] { return s_->runs(g, t, limit); });
  }
  std::vector<int> run_states(int64_t g, int t, const std::vector<ScoreRecord>& rows) override {
    return r([&] { return s_->run_states(g, t, rows); });
  }
  bool submit_score(int64_t g, const ScoreSubmission& sub, bool create) override {
    return r([&] { return s_->submit_score(g, sub, create); });
  }
  std::optional<std::vector<ScoreRecord>> top_scores(int64_t g, int t, int limit, std::optional<int64_t> from,
                                                     std::optional<int64_t> to) override {
    return r([&] { return s_->top_scores(g, t, limit, from, to); });
  }
  bool add_achievement(int64_t g, int64_t id, const std::string& title) override {
    return r([&] { return s_->add_achievement(g, id, title); });
  }
  std::vector<Achievement> achievements(int64_t g) override {
    return r([&] { return s_->achievements(g); });
  }
  std::vector<int64_t> earned(int64_t g, int64_t u) override {
    return r([&] { return s_->earned(g, u); });
  }
  bool earn(int64_t g, int64_t u, int64_t a, int64_t now) override {
    return r([&] { return s_->earn(g, u, a, now); });
  }
  std::vector<IniEntry> game_ini(int64_t g) override {
    return r([&] { return s_->game_ini(g); });
  }
  bool merge_game_ini(int64_t g, const std::vector<IniEntry>& e, size_t max) override {
    return r([&] { return s_->merge_game_ini(g, e, max); });
  }
  std::vector<CustomStat> custom_stats(int64_t g) override {
    return r([&] { return s_->custom_stats(g); });
  }
  bool set_custom_stat(int64_t g, int64_t id, double v, size_t max) override {
    return r([&] { return s_->set_custom_stat(g, id, v, max); });
  }
  void touch_presence(int64_t g, const std::string& k, const std::string& n, int64_t now) override {
    r([&] { s_->touch_presence(g, k, n, now); });
  }
  void drop_presence(int64_t g, const std::string& k) override {
    r([&] { s_->drop_presence(g, k); });
  }
  std::vector<std::string> playing(int64_t g, int64_t since) override {
    return r([&] { return s_->playing(g, since); });
  }
  bool create_account(const NewAccount& a) override {
    return r([&] { return s_->create_account(a); });
  }
  std::optional<Account> account(const std::string& k) override {
    return r([&] { return s_->account(k); });
  }
  void record_login_failure(int64_t u, int64_t now) override {
    r([&] { s_->record_login_failure(u, now); });
  }
  void record_login(int64_t u, const Session& ss, int64_t now, int max) override {
    r([&] { s_->record_login(u, ss, now, max); });
  }
  bool session_valid(int64_t u, int64_t g, const std::string& d, int64_t now, int64_t ttl) override {
    return r([&] { return s_->session_valid(u, g, d, now, ttl); });
  }
  bool end_session(int64_t u, const std::string& d) override {
    return r([&] { return s_->end_session(u, d); });
  }
  std::vector<KeyValue> profile(int64_t u) override {
    return r([&] { return s_->profile(u); });
  }
  std::vector<KeyValue> game_profile(int64_t u, int64_t g) override {
    return r([&] { return s_->game_profile(u, g); });
  }
  bool merge_profile(int64_t u, int64_t g, const std::vector<KeyValue>& p, const std::vector<KeyValue>& d,
                     size_t max) override {
    return r([&] { return s_->merge_profile(u, g, p, d, max); });
  }
  bool set_avatar(const std::string& k, const std::string& png) override {
    return r([&] { return s_->set_avatar(k, png); });
  }
  bool has_avatar(const std::string& k) override {
    return r([&] { return s_->has_avatar(k); });
  }
  std::optional<std::string> avatar(const std::string& k) override {
    return r([&] { return s_->avatar(k); });
  }
  void post_chat(int64_t g, int room, const std::string& u, const std::string& t, int64_t now) override {
    r([&] { s_->post_chat(g, room, u, t, now); });
  }
  std::vector<ChatLine> recent_chat(int64_t g, int room, int limit) override {
    return r([&] { return s_->recent_chat(g, room, limit); });
  }
  void save_limits(const std::vector<LimitState>& st, int64_t stale) override {
    r([&] { s_->save_limits(st, stale); });
  }
  std::vector<LimitState> load_limits() override {
    return r([&] { return s_->load_limits(); });
  }
  bool holds_limits() const override { return s_->holds_limits(); }
  int take_buckets(const std::vector<Bucket>& b, double now) override {
    return r([&] { return s_->take_buckets(b, now); });
  }
  LoginClaim claim_login(const std::string& k, int free, int64_t max_delay, int64_t now) override {
    return r([&] { return s_->claim_login(k, free, max_delay, now); });
  }
  void end_login(const std::string& k, bool right, int64_t at) override {
    r([&] { s_->end_login(k, right, at); });
  }
  int login_failures(const std::string& k) override {
    return r([&] { return s_->login_failures(k); });
  }
  bool claim_signup(const std::string& k, int per_hour, int64_t now) override {
    return r([&] { return s_->claim_signup(k, per_hour, now); });
  }
  size_t prune(const Retention& ret) override {
    return r([&] { return s_->prune(ret); });
  }
  void backup(const std::string& path) override { s_->backup(path); }
  void check() override { s_->check(); }
  StoreMetrics metrics() override { return s_->metrics(); }

 private:
  template <class F>
  auto r(F&& f) -> decltype(f()) {
    return s_->again(std::forward<F>(f));
  }
  std::unique_ptr<PostgresStore> s_;
};

std::unique_ptr<Store> open_postgres_store(const PostgresOptions& opt) { return std::make_unique<RetriedStore>(opt); }

int postgres_schema_version(const std::string& url) {
  Conn c(url);
  if (c.query("SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) != "t") return 0;
  Result r = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  return static_cast<int>(r.i64(0, 0));
}

}  // namespace tarvexd::store
