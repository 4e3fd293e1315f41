#pragma once
// Which store the server tests run against. By default SQLite files; with
// TARVEXD_TEST_PG naming the state file of a scratch PostgreSQL server
// (tests/server/pg_scratch.sh, started by ctest as a fixture), each test gets
// a new database of its own on that server instead.
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace teststore {

inline const char* pg_state() {
  const char* s = std::getenv("TARVEXD_TEST_PG");
  return s && *s ? s : nullptr;
}
inline bool postgres() { return pg_state() != nullptr; }

inline std::string pg_url(const std::string& database) {
  std::ifstream in(pg_state());
  std::string dir;
  std::getline(in, dir);
  if (dir.empty()) throw std::runtime_error("no scratch PostgreSQL: " + std::string(pg_state()));
  return "postgresql://tarvexd@/" + database + "?host=" + dir;
}

// Runs one statement on the scratch server's maintenance database.
inline void pg_admin(const std::string& sql, const std::string& database = "postgres") {
  PGconn* c = PQconnectdb(pg_url(database).c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("scratch PostgreSQL: " + msg);
  }
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string msg = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("scratch PostgreSQL: " + msg);
}

// A new empty store for one test: a file in dir for SQLite, or a database of
// its own on the scratch server, dropped when this goes.
class Db {
 public:
  explicit Db(const std::string& dir, const std::string& file = "t.db") {
    if (!postgres()) {
      location = dir + "/" + file;
      return;
    }
    static std::atomic<int> n{0};
    name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(n++) + "_" +
            std::to_string(std::random_device{}() % 100000);
    pg_admin("CREATE DATABASE " + name_);
    location = pg_url(name_);
  }
  ~Db() {
    if (name_.empty()) return;
    try {
      pg_admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {  // the scratch server goes at the end of the run anyway
    }
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Everything the store holds, as bytes to search: the SQLite file and its
  // WAL, or every row of every table as text.
  std::string all_bytes() const {
    std::string bytes;
    if (name_.empty()) {
      for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(location + suffix, std::ios::binary);
        bytes += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      return bytes;
    }
    PGconn* c = PQconnectdb(location.c_str());
    PGresult* tables = PQexec(c, "SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
    for (int i = 0; i < PQntuples(tables); ++i) {
      std::string q = std::string("SELECT t::text FROM \"") + PQgetvalue(tables, i, 0) + "\" t";
      PGresult* rows = PQexec(c, q.c_str());
      for (int j = 0; j < PQntuples(rows); ++j) bytes += PQgetvalue(rows, j, 0);
      PQclear(rows);
    }
    PQclear(tables);
    PQfinish(c);
    return bytes;
  }

  std::string location;                              // what --db takes
  const std::string& name() const { return name_; }  // the PostgreSQL database's

 private:
  std::string name_;
};

}  // namespace teststore
