#pragma once
// The embedded default store: one SQLite file in WAL mode. Reads run on a pool
// of connections in parallel; writes go through one connection under a mutex,
// so threads of this process queue in order instead of spinning on SQLITE_BUSY.
#include <memory>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace tarvexd::store {

struct SqliteOptions {
  std::string path;
  bool sync_full = true;
  int readers = 8;
  int wal_restart_frames = 16000;  // about 64 MB of WAL
};

const std::vector<const char*>& sqlite_migrations();

class SqliteStore;
std::unique_ptr<Store> open_sqlite_store(const SqliteOptions& opt);
// The schema version a database file is at (0 for a new file).
int sqlite_schema_version(const std::string& path);

}  // namespace tarvexd::store
