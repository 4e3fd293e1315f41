#pragma once
// Settings of one tarvexd instance. Every limit the protocol leaves to the
// service lives here so that a deployment can tune it without a rebuild.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvexd {

struct GameSeed {
  std::string name;
  std::string token;
};

struct Config {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0 picks a free port
  std::string db_path = "tarvexd.db";
  // The browser build's folder, served under /play/ ("" for none).
  std::string play_dir;

  // Text the version check answers; clients that send another one are told
  // that an update exists.
  std::string client_version = "3.5.1";
  int table_limit = 100;  // records per table reply
  int chat_lines = 30;    // lines per chat reply (the client has 30 slots)
  size_t chat_max_bytes = 256;
  int presence_window_s = 300;  // "userPlaying" covers users seen this recently
  bool auto_create_tables = true;

  // Connections. A few network threads serve every connection; idle and slow
  // clients hold no thread, so these caps are about memory and descriptors.
  int io_threads = 0;            // 0: one per core it may run on
  int worker_threads = 0;        // password hashing and other slow work; 0: half the hardware threads
  int write_threads = 0;         // requests waiting for a write; 0: 128, so many can share one commit
  int scan_threads = 2;          // time-window reads, which scan rows rather than read a kept reply
  int keep_alive_timeout_s = 5;  // an idle keep-alive connection is closed after this
  int request_timeout_s = 10;    // headers and body of one request, from its first byte
  int write_timeout_s = 10;
  size_t keep_alive_max_count = 10000;  // requests per connection
  int max_connections = 10000;
  int max_connections_per_address = 256;  // 0: no cap per client address
  int listen_backlog = 1024;
  size_t max_body_bytes = 256 * 1024;  // in every encoding, and after inflating
  // Reverse proxies whose X-Forwarded-For is believed: behind one, limits per
  // client address go by the address it forwards.
  std::vector<std::string> trusted_proxies;

  // Accounts.
  uint64_t pwhash_ops = 0;  // 0: libsodium's interactive limits
  size_t pwhash_mem = 0;
  int pwhash_concurrency = 0;  // 0: one per hardware thread
  int64_t session_ttl_s = 30LL * 24 * 3600;
  int max_sessions_per_user = 5;
  int login_free_failures = 5;  // failures before attempts are slowed
  int login_max_delay_s = 900;
  int hashes_per_address = 2;         // password checks in flight per client address
  int signups_per_address_hour = 20;  // 0: no limit

  // Writes per game token and per client address: a bucket of `burst` writes
  // refilled at `rate` a second, kept across restarts. A rate of 0 is no limit.
  // A game's token ships inside the game, so the address is the real limit;
  // the token's keeps one game from taking the whole service.
  // Above what one server stores: it keeps one game from taking a shared
  // service, not a game's honest players from their board.
  double write_rate_per_token = 50000;
  double write_burst_per_token = 100000;
  double write_rate_per_address = 20;  // generous for players sharing an address
  double write_burst_per_address = 100;

  // Retention, checked every minute; 0 keeps everything. Rows of type-1
  // submissions by age (days) or count per table (the lowest-ranked go first),
  // chat lines by age or count per room (the oldest go first).
  int retention_every_days = 0;
  size_t retention_every_max = 0;
  int retention_chat_days = 0;
  size_t retention_chat_max = 0;

  std::string access_log;  // a file to append one line per request to; "-": standard error; "": none

  // Bounds on what one game or user can store.
  size_t max_ini_entries = 4000;
  size_t max_profile_entries = 1000;
  size_t max_custom_stats = 1000;

  bool sync_full = true;     // an answered "1" is on disk, not only in the WAL
  int db_readers = 0;        // 0: twice the hardware threads, at least 8 (SQLite); 20 (PostgreSQL)
  int db_idle_seconds = 60;  // PostgreSQL: a pooled connection idle this long is closed (0: kept)
  int db_wait_ms = 10000;    // PostgreSQL: how long a request waits for a connection of a full pool
  bool db_prepare = true;    // PostgreSQL: false behind a pooler in transaction mode
  std::string db_listen;     // PostgreSQL: where to LISTEN for other servers' writes ("": --db, "-": nowhere)

  std::vector<GameSeed> seed_games;  // made sure to exist at start

  // Verified runs: the game's rules replay submitted runs on threads of
  // their own. Off (no tickets, runs not taken) when verify_threads < 0.
  int verify_threads = 0;       // 0: the cores it may use but one, at least 1 (at idle priority)
  size_t verify_queue = 64;     // runs admitted and not yet played; past it "busy"
  int64_t verify_lease_s = 30;  // a run left pending by a stopped server is taken up after this
  int verify_sweep_ms = 2000;
  bool verify_idle = true;  // idle scheduling for the verifying threads; false: nice 10
  // A run may arrive no sooner than its frames take at 60 a second times
  // this; 0 takes runs played faster than real time (bots, tests).
  double run_pace = 1.0;
  long verify_max_frames = 60L * 60 * 60 * 2;
  double verify_max_cpu_s = 2.0;
  std::string rules_assets;  // the game's sprite catalogue and scenes; "": installed or built beside
  std::string rules_scenes;

  // The service's time in seconds; empty: the system clock. Tests fix it so
  // that waits counted in seconds do not depend on how fast the machine is.
  std::function<int64_t()> clock;
};

}  // namespace tarvexd
