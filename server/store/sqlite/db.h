#pragma once
// One SQLite connection with its cache of prepared statements, and a bound use
// of one of those statements. Shared by the store's readers, its writer thread
// and its checkpointer.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/store/store.h"

namespace tarvexd::store::sqlite {

[[noreturn]] void fail(sqlite3* db, const std::string& what);

class Db {
 public:
  Db(const std::string& path, bool sync_full, bool create);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql);
  // Cached by the address of the statement's (static) SQL text.
  sqlite3_stmt* prepare(const char* sql);

  sqlite3* raw = nullptr;

 private:
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// Resets the statement when it goes out of scope.
class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db), s_(db.prepare(sql)) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int64_t v) { return check(sqlite3_bind_int64(s_, ++n_, v)); }
  Stmt& bind(int v) { return bind(static_cast<int64_t>(v)); }
  Stmt& bind(double v) { return check(sqlite3_bind_double(s_, ++n_, v)); }
  Stmt& bind(const std::string& v) {
    return check(sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Stmt& bind_blob(const std::string& v) {
    return check(sqlite3_bind_blob(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }

  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_.raw, "step");
  }
  void run() {
    while (step()) {
    }
  }
  int changes() const { return sqlite3_changes(db_.raw); }

  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  double dbl(int c) const { return sqlite3_column_double(s_, c); }
  bool null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  std::string blob(int c) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  Stmt& check(int rc) {
    if (rc != SQLITE_OK) fail(db_.raw, "bind");
    return *this;
  }
  Db& db_;
  sqlite3_stmt* s_;
  int n_ = 0;
};

}  // namespace tarvexd::store::sqlite
