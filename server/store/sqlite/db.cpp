#include "server/store/sqlite/db.h"

#include <chrono>
#include <thread>

namespace tarvexd::store::sqlite {

void fail(sqlite3* db, const std::string& what) {
  throw StoreError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Db::Db(const std::string& path, bool sync_full, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
    std::string msg = "cannot open database " + path;
    sqlite3* db = raw;
    raw = nullptr;
    if (db) {
      msg += std::string(": ") + sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    throw StoreError(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  // Another process (the admin CLI) or the checkpointer may hold a lock for
  // a moment. SQLite's own timeout sleeps 1, 2, 5, 10 ... 100 ms between
  // tries, so a lock held for a millisecond could cost a writer 25 ms; poll
  // finely at first instead, and give up after about 5 s as before.
  sqlite3_busy_handler(
      raw,
      [](void*, int tries) -> int {
        if (tries >= 200 + 4900) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(tries < 200 ? 50 : 1000));
        return 1;
      },
      nullptr);
  exec("PRAGMA foreign_keys = ON");
  exec(sync_full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

Db::~Db() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(raw, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError(std::string("sqlite: ") + msg);
  }
}

sqlite3_stmt* Db::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    fail(raw, std::string("prepare ") + sql);
  cache_.emplace(sql, s);
  return s;
}

}  // namespace tarvexd::store::sqlite
