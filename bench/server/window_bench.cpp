// Time-window reads of a board with 500,000 rows spread over a year, beside
// the whole-board read in the same run: a narrow window (an hour, ~60 rows),
// a day, a month and the whole year. A window used to be read down the
// ranking, row by row, however few of its rows lay inside it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "server/store/sqlite/sqlite_store.h"

namespace {

constexpr int kRows = 500000;
constexpr int64_t kStart = 1700000000, kYear = 365LL * 86400;

struct Board {
  Board() {
    char tmpl[] = "/tmp/tarvexd-window-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/w.db";
    {
      auto st = tarvexd::store::open_sqlite_store({path, false, 2});
      game = st->create_game("bench", std::string(32, 'x'), 0)->id;
      st->create_table(game, 1, tarvexd::store::Order::Descending);
    }
    // Filled in one transaction: through the store it would take minutes.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
                       "VALUES (?, 1, ?, ?, ?, ?, ?, 1)",
                       -1, &ins, nullptr);
    std::mt19937_64 rng(7);
    for (int i = 0; i < kRows; ++i) {
      std::string user = "u" + std::to_string(rng() % 50000);
      double score = static_cast<double>(rng() % 1000000);
      sqlite3_bind_int64(ins, 1, game);
      sqlite3_bind_text(ins, 2, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 4, score);
      sqlite3_bind_double(ins, 5, -score);
      sqlite3_bind_int64(ins, 6, kStart + static_cast<int64_t>(rng() % kYear));
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    store = tarvexd::store::open_sqlite_store({path, false, 2});
  }
  ~Board() {
    store.reset();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::string dir, path;
  int64_t game = 0;
  std::unique_ptr<tarvexd::store::Store> store;
};

Board& board() {
  static Board b;
  return b;
}

void window(benchmark::State& state) {
  Board& b = board();
  const int64_t span = state.range(0);
  std::optional<int64_t> from, to;
  if (span > 0) from = kStart + kYear / 2, to = kStart + kYear / 2 + span;
  size_t rows = 0;
  for (auto _ : state) {
    auto recs = b.store->top_scores(b.game, 1, 100, from, to);
    rows = recs->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["records"] = static_cast<double>(rows);
}

}  // namespace

// 0: the whole board, no window.
BENCHMARK(window)->Arg(0)->Arg(3600)->Arg(86400)->Arg(30 * 86400)->Arg(kYear)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
