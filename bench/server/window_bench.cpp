// Time-window reads (api_get_time_scoreboard.php) on boards of 10,000,
// 100,000 and 1,000,000 rows spread over a year, on SQLite and on a scratch
// PostgreSQL (tests/server/pg_scratch.sh), for windows of an hour, a day, a
// month and the whole year at random places. Each read is timed alone and
// the counters give the p50 and p90 in microseconds. Beside the store's
// read, "plain" runs the query the store used before on the same board: the
// rows of the window in rank order, which walks the ranking when the window
// is large. "skew:1" boards give old rows the higher scores (a game whose
// players got worse, or a board's early cheaters): a window of recent days
// then finds its best rows only far down the ranking.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "server/store/postgres/pg_store.h"
#include "server/store/sqlite/sqlite_store.h"

namespace {

tarvexd::store::PostgresOptions pg_options(const std::string& url) {
  tarvexd::store::PostgresOptions o;
  o.url = url;
  o.connections = 4;
  return o;
}

constexpr int64_t kStart = 1700000000, kYear = 365LL * 86400;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// One scratch PostgreSQL server for the whole run, if it can be started.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/tarvexd-window-pg-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) return;
    state = std::string(d) + "/state";
    if (std::system(("bash '" PG_SCRATCH "' start '" + state + "' >/dev/null").c_str()) != 0) return;
    std::ifstream in(state);
    std::getline(in, socket_dir);
  }
  ~Scratch() {
    if (!socket_dir.empty()) run("bash '" PG_SCRATCH "' stop '" + state + "'");
    if (!state.empty()) run("rm -rf '" + state.substr(0, state.rfind('/')) + "'");
  }
  std::string url(const std::string& db) const { return "postgresql://tarvexd@/" + db + "?host=" + socket_dir; }
  std::string state, socket_dir;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool pg_exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "window bench: %s", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

struct Board {
  Board(bool pg, int rows, bool skew) : pg(pg) {
    if (pg) {
      if (scratch().socket_dir.empty()) return;
      std::string name = "w" + std::to_string(rows) + (skew ? "s" : "");
      PGconn* admin = PQconnectdb(scratch().url("postgres").c_str());
      pg_exec(admin, "CREATE DATABASE " + name);
      PQfinish(admin);
      location = scratch().url(name);
      store = tarvexd::store::open_postgres_store(pg_options(location));
    } else {
      char tmpl[] = "/tmp/tarvexd-window-XXXXXX";
      dir = mkdtemp(tmpl);
      location = dir + "/w.db";
      store = tarvexd::store::open_sqlite_store({location, false, 2});
    }
    game = store->create_game("bench", std::string(32, 'x'), 0)->id;
    store->create_table(game, 1, tarvexd::store::Order::Descending);
    store.reset();
    // Filled in one statement or transaction: through the store it would take minutes.
    if (pg) {
      raw_pg = PQconnectdb(location.c_str());
      pg_exec(
          raw_pg,
          "SELECT setseed(0.7); INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
          "SELECT " +
              std::to_string(game) + ", 1, 'u' || (random() * 50000)::int, 'u' || (i % 50000), s, -s, " +
              std::to_string(kStart) + " + t, 1 FROM (SELECT i, t, " +
              (skew ? "floor((" + std::to_string(kYear) + " - t) / 32.0 + random() * 1000)"
                    : std::string("floor(random() * 1000000)")) +
              " AS s FROM (SELECT i, (random() * " + std::to_string(kYear - 1) +
              ")::bigint AS t FROM generate_series(1, " + std::to_string(rows) + ") i) r) g; ANALYZE scores");
      store = tarvexd::store::open_postgres_store(pg_options(location));
    } else {
      sqlite3_open(location.c_str(), &raw_lite);
      sqlite3_exec(raw_lite, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_stmt* ins = nullptr;
      sqlite3_prepare_v2(raw_lite,
                         "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
                         "VALUES (?, 1, ?, ?, ?, ?, ?, 1)",
                         -1, &ins, nullptr);
      std::mt19937_64 rng(7);
      for (int i = 0; i < rows; ++i) {
        std::string user = std::string("u").append(std::to_string(rng() % 50000));
        const int64_t t = static_cast<int64_t>(rng() % kYear);
        double score = skew ? static_cast<double>((kYear - t) / 32 + static_cast<int64_t>(rng() % 1000))
                            : static_cast<double>(rng() % 1000000);
        sqlite3_bind_int64(ins, 1, game);
        sqlite3_bind_text(ins, 2, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 4, score);
        sqlite3_bind_double(ins, 5, -score);
        sqlite3_bind_int64(ins, 6, kStart + t);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      sqlite3_finalize(ins);
      sqlite3_exec(raw_lite, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(raw_lite, "ANALYZE", nullptr, nullptr, nullptr);
      store = tarvexd::store::open_sqlite_store({location, false, 2});
    }
  }
  ~Board() {
    store.reset();
    if (raw_pg) PQfinish(raw_pg);
    if (raw_lite) sqlite3_close(raw_lite);
    if (!dir.empty()) run("rm -rf '" + dir + "'");
  }

  // The read the store made before: the window's rows in rank order (SQLite
  // chose between its time and ranking indexes by counting up to 2,001 rows).
  size_t plain(int64_t lo, int64_t hi) {
    size_t n = 0;
    if (pg) {
      std::string sql = "SELECT user_name, score, at FROM scores WHERE game_id = " + std::to_string(game) +
                        " AND table_id = 1 AND at >= " + std::to_string(lo) + " AND at <= " + std::to_string(hi) +
                        " ORDER BY rank_key, id LIMIT 100";
      PGresult* r = PQexec(raw_pg, sql.c_str());
      n = static_cast<size_t>(PQntuples(r));
      PQclear(r);
      return n;
    }
    auto one = [&](const char* sql) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(raw_lite, sql, -1, &s, nullptr);
      sqlite3_bind_int64(s, 1, game);
      sqlite3_bind_int64(s, 2, lo);
      sqlite3_bind_int64(s, 3, hi);
      std::vector<std::string> rows;
      int64_t count = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        count = sqlite3_column_int64(s, 0);
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      }
      sqlite3_finalize(s);
      return std::make_pair(count, rows.size());
    };
    bool few = one("SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_time WHERE game_id = ? AND "
                   "table_id = 1 AND at >= ? AND at <= ? LIMIT 2001)")
                   .first <= 2000;
    n = one(few ? "SELECT user_name, score, at FROM scores INDEXED BY scores_time WHERE game_id = ? AND table_id = 1 "
                  "AND at >= ? AND at <= ? ORDER BY rank_key, id LIMIT 100"
                : "SELECT user_name, score, at FROM scores INDEXED BY scores_rank WHERE game_id = ? AND table_id = 1 "
                  "AND at >= ? AND at <= ? ORDER BY rank_key, id LIMIT 100")
            .second;
    return n;
  }

  bool pg;
  std::string dir, location;
  int64_t game = 0;
  std::unique_ptr<tarvexd::store::Store> store;
  PGconn* raw_pg = nullptr;
  sqlite3* raw_lite = nullptr;
};

Board& board(bool pg, int rows, bool skew) {
  static std::tuple<bool, int, bool> key;
  static std::unique_ptr<Board> b;  // one board at a time: a 1 M-row board is large
  if (!b || key != std::make_tuple(pg, rows, skew)) {
    b.reset();
    b = std::make_unique<Board>(pg, rows, skew);
    key = {pg, rows, skew};
  }
  return *b;
}

// Arguments: store (0 SQLite, 1 PostgreSQL), rows, window span in seconds,
// 1 for the plain query of before, and 1 for a skewed board.
void window(benchmark::State& state) {
  const bool pg = state.range(0) == 1;
  const int rows = static_cast<int>(state.range(1));
  const int64_t span = state.range(2);
  const bool before = state.range(3) == 1;
  Board& b = board(pg, rows, state.range(4) == 1);
  if (!b.store) {
    state.SkipWithError("no scratch PostgreSQL (postgresql not installed?)");
    return;
  }
  std::mt19937_64 rng(static_cast<uint64_t>(span));
  std::vector<double> us;
  size_t got = 0;
  for (auto _ : state) {
    const int64_t from = kStart + static_cast<int64_t>(rng() % static_cast<uint64_t>(kYear - span + 1));
    const auto t0 = std::chrono::steady_clock::now();
    if (before)
      got = b.plain(from, from + span - 1);
    else
      got = b.store->top_scores(b.game, 1, 100, from, from + span - 1)->size();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(got);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
  }
  state.counters["records"] = static_cast<double>(got);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int pg : {0, 1})
    for (int rows : {10000, 100000, 1000000})
      for (int skew : {0, 1}) {
        if (skew && rows != 1000000) continue;  // the skewed board at 1 M rows only
        for (int64_t span : {int64_t{3600}, int64_t{86400}, 30 * int64_t{86400}, kYear})
          for (int before : {0, 1}) b->Args({pg, rows, span, before, skew});
      }
}

}  // namespace

BENCHMARK(window)
    ->Apply(sizes)
    ->ArgNames({"pg", "rows", "span", "before", "skew"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);
BENCHMARK_MAIN();
