// Schema versions of the PostgreSQL store, kept in step with the SQLite ones.
// Each entry moves the database from version i to i + 1 (the schema_version
// table); never edit a released entry, add one.
#include "server/store/postgres/pg_store.h"

namespace tarvexd::store {

const std::vector<const char*>& postgres_migrations() {
  static const std::vector<const char*> m = {
      // 1: the first schema.
      R"sql(
CREATE TABLE games (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  token_digest BYTEA NOT NULL UNIQUE,
  play_count BIGINT NOT NULL DEFAULT 0,
  created BIGINT NOT NULL
);
CREATE TABLE score_tables (
  game_id BIGINT NOT NULL REFERENCES games(id),
  table_id INTEGER NOT NULL,
  descending BOOLEAN NOT NULL,
  PRIMARY KEY (game_id, table_id)
);
-- rank_key is the score negated for descending tables, so one ascending
-- covering index serves the best-first read of either order.
CREATE TABLE scores (
  id BIGSERIAL PRIMARY KEY,
  game_id BIGINT NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  user_name TEXT NOT NULL,
  score DOUBLE PRECISION NOT NULL,
  rank_key DOUBLE PRECISION NOT NULL,
  at BIGINT NOT NULL,
  FOREIGN KEY (game_id, table_id) REFERENCES score_tables(game_id, table_id)
);
CREATE INDEX scores_rank ON scores (game_id, table_id, rank_key, id) INCLUDE (user_name, score, at);
CREATE INDEX scores_user ON scores (game_id, table_id, user_key);
CREATE TABLE achievements (
  game_id BIGINT NOT NULL REFERENCES games(id),
  ach_id BIGINT NOT NULL,
  title TEXT NOT NULL,
  PRIMARY KEY (game_id, ach_id)
);
CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  joined BIGINT NOT NULL,
  last_login BIGINT NOT NULL DEFAULT 0,
  failed_logins INTEGER NOT NULL DEFAULT 0,
  last_failed BIGINT NOT NULL DEFAULT 0,
  avatar BYTEA
);
CREATE TABLE earned (
  game_id BIGINT NOT NULL,
  user_id BIGINT NOT NULL REFERENCES users(id),
  ach_id BIGINT NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (game_id, user_id, ach_id),
  FOREIGN KEY (game_id, ach_id) REFERENCES achievements(game_id, ach_id)
);
CREATE TABLE sessions (
  checksum_digest BYTEA PRIMARY KEY,
  seq BIGSERIAL,
  user_id BIGINT NOT NULL REFERENCES users(id),
  game_id BIGINT NOT NULL,
  created BIGINT NOT NULL,
  last_used BIGINT NOT NULL
);
CREATE INDEX sessions_user ON sessions (user_id, created);
CREATE TABLE game_ini (
  game_id BIGINT NOT NULL REFERENCES games(id),
  section TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (game_id, section, key)
);
CREATE TABLE profile (
  user_id BIGINT NOT NULL REFERENCES users(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE TABLE game_profile (
  user_id BIGINT NOT NULL REFERENCES users(id),
  game_id BIGINT NOT NULL REFERENCES games(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, game_id, key)
);
CREATE TABLE custom_stats (
  game_id BIGINT NOT NULL REFERENCES games(id),
  stat_id BIGINT NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (game_id, stat_id)
);
CREATE TABLE presence (
  game_id BIGINT NOT NULL,
  user_key TEXT NOT NULL,
  name TEXT NOT NULL,
  last_seen BIGINT NOT NULL,
  PRIMARY KEY (game_id, user_key)
);
CREATE TABLE chat (
  id BIGSERIAL PRIMARY KEY,
  game_id BIGINT NOT NULL,
  room INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  text TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX chat_room ON chat (game_id, room, id);
)sql",
      // 2: which rule a score row was kept under (0 for rows from before, which
      // pruning leaves alone), and the rate limits' state.
      R"sql(
ALTER TABLE scores ADD COLUMN kind SMALLINT NOT NULL DEFAULT 0;
CREATE INDEX scores_every_at ON scores (at) WHERE kind = 1;
CREATE TABLE limits (
  key TEXT PRIMARY KEY,
  level DOUBLE PRECISION NOT NULL,
  at BIGINT NOT NULL
);
)sql",
      // 3: time-window reads find their rows by time instead of walking the
      // whole ranking for the few inside the window.
      R"sql(
CREATE INDEX scores_time ON scores (game_id, table_id, at);
)sql",
      // 4: the limits every server shares (write buckets, failed logins,
      // sign-ups), kept here so that a client's budget is the fleet's.
      // `pending`: password checks in flight, from `pending_at`.
      R"sql(
CREATE TABLE fleet_limits (
  key TEXT PRIMARY KEY,
  level DOUBLE PRECISION NOT NULL,
  at DOUBLE PRECISION NOT NULL,
  pending INTEGER NOT NULL DEFAULT 0,
  pending_at BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX fleet_limits_at ON fleet_limits (at);
)sql",
      // 5: run tickets and submitted runs; tables that list verified rows only.
      R"sql(
ALTER TABLE score_tables ADD COLUMN verified_only BOOLEAN NOT NULL DEFAULT false;
CREATE TABLE tickets (
  id BIGSERIAL PRIMARY KEY,
  game_id BIGINT NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  seed BIGINT NOT NULL,
  issued BIGINT NOT NULL,
  redeemed BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX tickets_issued ON tickets (issued);
CREATE TABLE runs (
  id BIGSERIAL PRIMARY KEY,
  game_id BIGINT NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  user_name TEXT NOT NULL,
  score DOUBLE PRECISION NOT NULL,
  ticket BIGINT NOT NULL,
  seed BIGINT NOT NULL,
  state SMALLINT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  at BIGINT NOT NULL,
  verified_at BIGINT NOT NULL DEFAULT 0,
  owner TEXT NOT NULL DEFAULT '',
  lease_until BIGINT NOT NULL DEFAULT 0,
  replay TEXT NOT NULL
);
CREATE INDEX runs_row ON runs (game_id, table_id, user_key, score, state);
CREATE INDEX runs_pending ON runs (lease_until) WHERE state = 1;
CREATE INDEX runs_table ON runs (game_id, table_id, id);
)sql",
      // 6: the rows of each time bucket by rank, one index per bucket level,
      // so that a window with many rows is read in a bounded number of steps
      // (`at` included: an index-only scan needs the column the key is made of).
      R"sql(
CREATE INDEX scores_at4 ON scores (game_id, table_id, (at >> 4), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at8 ON scores (game_id, table_id, (at >> 8), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at12 ON scores (game_id, table_id, (at >> 12), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at16 ON scores (game_id, table_id, (at >> 16), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at20 ON scores (game_id, table_id, (at >> 20), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at24 ON scores (game_id, table_id, (at >> 24), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at28 ON scores (game_id, table_id, (at >> 28), rank_key, id) INCLUDE (at);
)sql",
  };
  return m;
}

}  // namespace tarvexd::store
