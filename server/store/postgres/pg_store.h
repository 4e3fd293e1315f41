#pragma once
// The store for deployments that outgrow one machine: one PostgreSQL database
// shared by any number of tarvexd processes. Each call is one transaction on
// a pooled connection; every statement is prepared and parameterised.
// Read-modify-write steps that must not interleave between servers take a
// transaction-scoped advisory lock on what they change.
#include <memory>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace tarvexd::store {

struct PostgresOptions {
  std::string url;  // postgres://user@host:port/db?... as libpq reads it
  // Connections for requests; idle ones are closed after idle_seconds (0:
  // kept), and a request finding all in use waits up to wait_ms for one.
  int connections = 20;
  int idle_seconds = 60;
  int wait_ms = 10000;
  // Off behind a pooler in transaction mode, which hands each transaction
  // any server connection: statements are then sent whole each time.
  bool prepare = true;
  // Where to LISTEN for other servers' board changes: empty, the url; "-":
  // nowhere (no notifications are sent either, and reads are not kept).
  // A pooler in transaction mode cannot carry LISTEN: name the database here.
  std::string listen_url;
  bool report = false;  // say at start how many connections this may open
};

const std::vector<const char*>& postgres_migrations();
std::unique_ptr<Store> open_postgres_store(const PostgresOptions& opt);
// The schema version the database is at (0 for an empty one).
int postgres_schema_version(const std::string& url);

}  // namespace tarvexd::store
