/*
 * Turns a database location into an open store: the text is checked first, then its prefix picks
 * the backend, whose own options are filled from the general ones.
 */
#include "server/store/open.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "server/store/postgres/pg_store.h"
#include "server/store/sqlite/sqlite_store.h"

namespace tarvexd::store {

bool is_postgres_url(const std::string& db) {
  return db.rfind("postgres://", 0) == 0 || db.rfind("postgresql://", 0) == 0;
}

std::string check_location(const std::string& db) {
  if (db.empty()) return "empty; give a SQLite file path or a postgres://... URL";
  if (is_postgres_url(db)) return "";
  // A URL scheme: letters, digits, + - . up to a colon that a slash follows.
  std::size_t colon = db.find(':');
  bool scheme = colon != std::string::npos && colon > 0 && colon + 1 < db.size() && db[colon + 1] == '/' &&
                std::isalpha(static_cast<unsigned char>(db[0]));
  // One character outside the set clears the flag and ends the loop, so "data/a:/b" still passes
  // as a file path.
  for (std::size_t i = 0; scheme && i < colon; ++i)
    scheme = std::isalnum(static_cast<unsigned char>(db[i])) || db[i] == '+' || db[i] == '-' || db[i] == '.';
  if (scheme)
    return "not a location tarvexd takes: a SQLite file path, or postgres://USER@HOST:PORT/DB "
           "(postgresql:// too) for PostgreSQL";
  return "";
}

std::unique_ptr<Store> open_store(const std::string& db, const OpenOptions& opt) {
  if (std::string why = check_location(db); !why.empty()) throw std::runtime_error(db + ": " + why);
  // hardware_concurrency() may return 0 when the count is unknown.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (is_postgres_url(db)) {
    PostgresOptions o;
    o.url = db;
    // Four servers fit under PostgreSQL's default max_connections of 100.
    o.connections = opt.connections > 0 ? opt.connections : 20;
    o.idle_seconds = opt.idle_seconds;
    o.wait_ms = opt.wait_ms;
    o.prepare = opt.prepare;
    o.listen_url = opt.listen_url;
    o.report = opt.serving;
    return open_postgres_store(o);
  }
  SqliteOptions o;
  o.path = db;
  o.sync_full = opt.durable;
  // Zero or a negative count takes the default: 2 cores give 8 readers, 16 give 32.
  o.readers = opt.connections > 0 ? opt.connections : std::max(8, 2 * cores);
  return open_sqlite_store(o);
}

}  // namespace tarvexd::store
