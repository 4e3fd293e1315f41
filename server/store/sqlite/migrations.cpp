// Schema versions of the SQLite store. Each entry moves the database from
// version i to i + 1 (PRAGMA user_version); never edit a released entry, add one.
#include "server/store/sqlite/sqlite_store.h"

namespace tarvexd::store {

const std::vector<const char*>& sqlite_migrations() {
  static const std::vector<const char*> m = {
      // 1: the first schema.
      R"sql(
CREATE TABLE games (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  token_digest BLOB NOT NULL UNIQUE,
  play_count INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE TABLE score_tables (
  game_id INTEGER NOT NULL REFERENCES games(id),
  table_id INTEGER NOT NULL,
  descending INTEGER NOT NULL,
  PRIMARY KEY (game_id, table_id)
) WITHOUT ROWID;
-- rank_key is the score negated for descending tables, so one ascending
-- covering index serves the best-first read of either order.
CREATE TABLE scores (
  id INTEGER PRIMARY KEY,
  game_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  user_name TEXT NOT NULL,
  score REAL NOT NULL,
  rank_key REAL NOT NULL,
  at INTEGER NOT NULL,
  FOREIGN KEY (game_id, table_id) REFERENCES score_tables(game_id, table_id)
);
CREATE INDEX scores_rank ON scores (game_id, table_id, rank_key, id, user_name, score, at);
CREATE INDEX scores_user ON scores (game_id, table_id, user_key);
CREATE TABLE achievements (
  game_id INTEGER NOT NULL REFERENCES games(id),
  ach_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  PRIMARY KEY (game_id, ach_id)
) WITHOUT ROWID;
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  joined INTEGER NOT NULL,
  last_login INTEGER NOT NULL DEFAULT 0,
  failed_logins INTEGER NOT NULL DEFAULT 0,
  last_failed INTEGER NOT NULL DEFAULT 0,
  avatar BLOB
);
CREATE TABLE earned (
  game_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id),
  ach_id INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (game_id, user_id, ach_id),
  FOREIGN KEY (game_id, ach_id) REFERENCES achievements(game_id, ach_id)
) WITHOUT ROWID;
CREATE TABLE sessions (
  checksum_digest BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  game_id INTEGER NOT NULL,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions (user_id, created);
CREATE TABLE game_ini (
  game_id INTEGER NOT NULL REFERENCES games(id),
  section TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (game_id, section, key)
) WITHOUT ROWID;
CREATE TABLE profile (
  user_id INTEGER NOT NULL REFERENCES users(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
) WITHOUT ROWID;
CREATE TABLE game_profile (
  user_id INTEGER NOT NULL REFERENCES users(id),
  game_id INTEGER NOT NULL REFERENCES games(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, game_id, key)
) WITHOUT ROWID;
CREATE TABLE custom_stats (
  game_id INTEGER NOT NULL REFERENCES games(id),
  stat_id INTEGER NOT NULL,
  value REAL NOT NULL,
  PRIMARY KEY (game_id, stat_id)
) WITHOUT ROWID;
CREATE TABLE presence (
  game_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  name TEXT NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (game_id, user_key)
) WITHOUT ROWID;
CREATE TABLE chat (
  id INTEGER PRIMARY KEY,
  game_id INTEGER NOT NULL,
  room INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  text TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX chat_room ON chat (game_id, room, id);
)sql",
      // 2: which rule a score row was kept under (0 for rows from before, which
      // pruning leaves alone), and the rate limits' state.
      R"sql(
ALTER TABLE scores ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;
CREATE INDEX scores_every_at ON scores (at) WHERE kind = 1;
CREATE TABLE limits (
  key TEXT PRIMARY KEY,
  level REAL NOT NULL,
  at INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
      // 3: time-window reads find their rows by time instead of walking the
      // whole ranking for the few inside the window.
      R"sql(
CREATE INDEX scores_time ON scores (game_id, table_id, at);
)sql",
      // 4: the saved limits are written where they changed and dropped when
      // stale, by time. (A PostgreSQL database holds the fleet's limits in a
      // table of its own at this version.)
      R"sql(
CREATE INDEX limits_at ON limits (at);
)sql",
      // 5: run tickets and submitted runs; tables that list verified rows only.
      R"sql(
ALTER TABLE score_tables ADD COLUMN verified_only INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tickets (
  id INTEGER PRIMARY KEY,
  game_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  seed INTEGER NOT NULL,
  issued INTEGER NOT NULL,
  redeemed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tickets_issued ON tickets (issued);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  game_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL,
  user_name TEXT NOT NULL,
  score REAL NOT NULL,
  ticket INTEGER NOT NULL,
  seed INTEGER NOT NULL,
  state INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  at INTEGER NOT NULL,
  verified_at INTEGER NOT NULL DEFAULT 0,
  owner TEXT NOT NULL DEFAULT '',
  lease_until INTEGER NOT NULL DEFAULT 0,
  replay TEXT NOT NULL
);
CREATE INDEX runs_row ON runs (game_id, table_id, user_key, score, state);
CREATE INDEX runs_pending ON runs (lease_until) WHERE state = 1;
CREATE INDEX runs_table ON runs (game_id, table_id, id);
)sql",
      // 6: the rows of each time bucket by rank, one index per bucket level,
      // so that a window with many rows is read in a bounded number of steps.
      R"sql(
CREATE INDEX scores_at4 ON scores (game_id, table_id, (at >> 4), rank_key, id);
CREATE INDEX scores_at8 ON scores (game_id, table_id, (at >> 8), rank_key, id);
CREATE INDEX scores_at12 ON scores (game_id, table_id, (at >> 12), rank_key, id);
CREATE INDEX scores_at16 ON scores (game_id, table_id, (at >> 16), rank_key, id);
CREATE INDEX scores_at20 ON scores (game_id, table_id, (at >> 20), rank_key, id);
CREATE INDEX scores_at24 ON scores (game_id, table_id, (at >> 24), rank_key, id);
CREATE INDEX scores_at28 ON scores (game_id, table_id, (at >> 28), rank_key, id);
)sql",
  };
  return m;
}

}  // namespace tarvexd::store
