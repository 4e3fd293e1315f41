// SQLite's own rate on this disk, for the submission figures: rows inserted
// one per transaction, in WAL mode at the synchronous level tarvexd uses.
//   sqlite_rate DIR SECONDS [full|normal]   prints "rows/s p50_ms p99_ms"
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
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, user TEXT, score REAL, at INTEGER)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (user, score, at) VALUES (?, ?, ?)", -1, &ins, nullptr);
  std::vector<double> lat;
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  long rows = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(ins, 1, "user", -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, static_cast<double>(rows));
    sqlite3_bind_int64(ins, 3, rows);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++rows;
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) return 1;
  std::printf("%.0f %.3f %.3f\n", static_cast<double>(rows) / elapsed, lat[lat.size() / 2], lat[lat.size() * 99 / 100]);
  sqlite3_finalize(ins);
  sqlite3_close(db);
}
