#pragma once
// Opens the store a --db value names: a postgres:// or postgresql:// URL is a
// PostgreSQL database, a path a SQLite file; other URLs are refused.
#include <memory>
#include <string>

#include "server/store/store.h"

namespace tarvexd::store {

struct OpenOptions {
  OpenOptions() = default;
  OpenOptions(bool d, int c) : durable(d), connections(c) {}
  bool durable = true;  // SQLite: sync the WAL before answering a write
  int connections = 0;  // read connections (SQLite) or the pool (PostgreSQL); 0: a default
  // PostgreSQL only; see PostgresOptions.
  int idle_seconds = 60;
  int wait_ms = 10000;
  bool prepare = true;
  std::string listen_url;
  bool serving = false;  // a server (says its pool's size) rather than an admin command
};

bool is_postgres_url(const std::string& db);
// Empty when `db` is a location open_store takes, else why not: any other URL
// (mysql://..., postgres:/one-slash) is refused rather than made a file name.
std::string check_location(const std::string& db);
std::unique_ptr<Store> open_store(const std::string& db, const OpenOptions& opt = {});

}  // namespace tarvexd::store
