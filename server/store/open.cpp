#include "server/store/open.h"

#include <algorithm>
#include <thread>

#include "server/store/postgres/pg_store.h"
#include "server/store/sqlite/sqlite_store.h"

namespace tarvexd::store {

bool is_postgres_url(const std::string& db) {
  return db.rfind("postgres://", 0) == 0 || db.rfind("postgresql://", 0) == 0;
}

std::unique_ptr<Store> open_store(const std::string& db, const OpenOptions& opt) {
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
  o.readers = opt.connections > 0 ? opt.connections : std::max(8, 2 * cores);
  return open_sqlite_store(o);
}

}  // namespace tarvexd::store
