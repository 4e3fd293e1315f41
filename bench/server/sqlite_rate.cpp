// SQLite's own rate on this disk, for the submission figures: score rows
// inserted into a table with tarvexd's own columns and indexes, in WAL mode at
// the synchronous level tarvexd uses, one or more rows per transaction
// (tarvexd's writer commits concurrent writes together).
//   sqlite_rate DIR SECONDS [full|normal] [ROWS_PER_TRANSACTION] [TARVEXD_DB] [keep]
// prints "rows/s p50_ms p99_ms" (latency per transaction). With "keep" the
// table of an earlier run in DIR is written on, as a server's table grows
// over the runs of a bench; else each run starts from an empty one. With TARVEXD_DB
// (a database tarvexd made) the indexes are copied from its scores table, so
// the two cannot drift apart as tarvexd's schema grows; without it, the list
// below is used, which was tarvexd's at the time of writing.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string path = std::string(argv[1]) + "/rate.db";
  double seconds = std::atof(argv[2]);
  bool full = argc < 4 || std::string(argv[3]) != "normal";
  const int per_tx = argc >= 5 ? std::max(1, std::atoi(argv[4])) : 1;
  const char* schema_from = argc >= 6 && *argv[5] ? argv[5] : nullptr;
  const bool keep = argc >= 7 && std::string(argv[6]) == "keep";
  if (!keep)
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());  // a fresh table each run
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  long rows = 0;
  bool made = false;  // by an earlier run, kept
  {
    // The rows of earlier runs, when kept: the new ones follow them in time.
    sqlite3_stmt* q = nullptr;
    made = sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM scores", -1, &q, nullptr) == SQLITE_OK;
    if (made && sqlite3_step(q) == SQLITE_ROW) rows = static_cast<long>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
  }
  // The columns of tarvexd's scores table.
  if (!made)
    sqlite3_exec(db,
                 "CREATE TABLE scores (id INTEGER PRIMARY KEY, game_id INTEGER NOT NULL, table_id "
                 "INTEGER NOT NULL, "
                 "user_key TEXT NOT NULL, user_name TEXT NOT NULL, score REAL NOT NULL, rank_key REAL NOT NULL, "
                 "at INTEGER NOT NULL, kind INTEGER NOT NULL DEFAULT 1)",
                 nullptr, nullptr, nullptr);
  std::vector<std::string> indexes;
  if (schema_from) {
    sqlite3* from = nullptr;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open_v2(schema_from, &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(from,
                           "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'scores' AND "
                           "sql IS NOT NULL ORDER BY name",
                           -1, &q, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite_rate: cannot read the indexes of %s\n", schema_from);
      return 1;
    }
    while (sqlite3_step(q) == SQLITE_ROW)
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(from);
    if (indexes.empty()) {
      std::fprintf(stderr, "sqlite_rate: %s has no scores indexes\n", schema_from);
      return 1;
    }
  } else {
    indexes = {"CREATE INDEX scores_rank ON scores (game_id, table_id, rank_key, id, user_name, score, at)",
               "CREATE INDEX scores_user ON scores (game_id, table_id, user_key)",
               "CREATE INDEX scores_every_at ON scores (at) WHERE kind = 1",
               "CREATE INDEX scores_time ON scores (game_id, table_id, at)"};
    for (int bits = 4; bits <= 28; bits += 4)
      indexes.push_back("CREATE INDEX scores_at" + std::to_string(bits) + " ON scores (game_id, table_id, (at >> " +
                        std::to_string(bits) + "), rank_key, id)");
  }
  for (const auto& sql : indexes)
    if (!made && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite_rate: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
      return 1;
    }
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind) "
                     "VALUES (1, 1, ?1, ?1, ?2, -?2, ?3, 1)",
                     -1, &ins, nullptr);
  char user[16];
  std::vector<double> lat;
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  const long first = rows;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < per_tx; ++i, ++rows) {
      std::snprintf(user, sizeof user, "u%ld", rows % 500);
      sqlite3_bind_text(ins, 1, user, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 2, static_cast<double>((rows * 7919) % 100000));
      sqlite3_bind_int64(ins, 3, rows);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) return 1;
  std::printf("%.0f %.3f %.3f\n", static_cast<double>(rows - first) / elapsed, lat[lat.size() / 2],
              lat[lat.size() * 99 / 100]);
  sqlite3_finalize(ins);
  sqlite3_close(db);
}
