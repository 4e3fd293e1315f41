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
  int connections = 16;
};

const std::vector<const char*>& postgres_migrations();
std::unique_ptr<Store> open_postgres_store(const PostgresOptions& opt);
// The schema version the database is at (0 for an empty one).
int postgres_schema_version(const std::string& url);

}  // namespace tarvexd::store
