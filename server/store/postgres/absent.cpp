// The PostgreSQL opener of programs built without the PostgreSQL store (the
// game's built-in service): a postgres:// location is refused by name.
#include <stdexcept>

#include "server/store/postgres/pg_store.h"

namespace tarvexd::store {

std::unique_ptr<Store> open_postgres_store(const PostgresOptions&) {
  throw std::runtime_error("this program keeps its data in SQLite only; a PostgreSQL database needs tarvexd");
}

}  // namespace tarvexd::store
