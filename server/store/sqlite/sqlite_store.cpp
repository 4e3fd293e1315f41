#include "server/store/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace tarvexd::store {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw StoreError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One connection with its cache of prepared statements, keyed by the address
// of the statement's (static) SQL text.
class Db {
 public:
  Db(const std::string& path, bool sync_full, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
      std::string msg = "cannot open database " + path;
      sqlite3* db = raw;
      raw = nullptr;
      if (db) {
        msg += std::string(": ") + sqlite3_errmsg(db);
        sqlite3_close(db);
      }
      throw StoreError(msg);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);  // another process (the admin CLI) may hold the lock
    exec("PRAGMA foreign_keys = ON");
    exec(sync_full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
  }
  ~Db() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(raw);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(raw, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw StoreError(std::string("sqlite: ") + msg);
    }
  }

  sqlite3_stmt* prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      fail(raw, std::string("prepare ") + sql);
    cache_.emplace(sql, s);
    return s;
  }

  sqlite3* raw = nullptr;

 private:
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// A bound use of a cached statement; resets it when it goes out of scope.
class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db), s_(db.prepare(sql)) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int64_t v) { return check(sqlite3_bind_int64(s_, ++n_, v)); }
  Stmt& bind(int v) { return bind(static_cast<int64_t>(v)); }
  Stmt& bind(double v) { return check(sqlite3_bind_double(s_, ++n_, v)); }
  Stmt& bind(const std::string& v) {
    return check(sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Stmt& bind_blob(const std::string& v) {
    return check(sqlite3_bind_blob(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }

  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_.raw, "step");
  }
  void run() {
    while (step()) {
    }
  }
  int changes() const { return sqlite3_changes(db_.raw); }

  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  double dbl(int c) const { return sqlite3_column_double(s_, c); }
  bool null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  std::string blob(int c) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  Stmt& check(int rc) {
    if (rc != SQLITE_OK) fail(db_.raw, "bind");
    return *this;
  }
  Db& db_;
  sqlite3_stmt* s_;
  int n_ = 0;
};

void migrate(Db& db) {
  const auto& steps = sqlite_migrations();
  db.exec("BEGIN IMMEDIATE");
  try {
    int version = 0;
    {
      Stmt q(db, "PRAGMA user_version");
      if (q.step()) version = static_cast<int>(q.i64(0));
    }
    if (version > static_cast<int>(steps.size()))
      throw StoreError("database schema version " + std::to_string(version) + " is newer than this tarvexd knows");
    for (size_t v = static_cast<size_t>(version); v < steps.size(); ++v) {
      db.exec(steps[v]);
      db.exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    }
    db.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.raw, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const SqliteOptions& opt)
      : opt_(opt), writer_(std::make_unique<Db>(opt.path, opt.sync_full, true)) {
    {
      Stmt q(*writer_, "PRAGMA journal_mode = WAL");
      if (!q.step() || q.text(0) != "wal") throw StoreError("the database cannot use WAL");
    }
    migrate(*writer_);
  }

  // --- games -------------------------------------------------------------

  std::optional<Game> game_by_token(const std::string& digest) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games WHERE token_digest = ?");
    q.bind_blob(digest);
    if (!q.step()) return std::nullopt;
    return Game{q.i64(0), q.text(1)};
  }

  std::optional<Game> create_game(const std::string& name, const std::string& digest, int64_t now) override {
    Write w(*this);
    Stmt q(w.db(), "INSERT OR IGNORE INTO games (name, token_digest, created) VALUES (?, ?, ?)");
    q.bind(name).bind_blob(digest).bind(now).run();
    if (q.changes() == 0) return std::nullopt;
    Game g{sqlite3_last_insert_rowid(w.db().raw), name};
    w.commit();
    return g;
  }

  std::optional<Game> game_by_name(const std::string& name) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games WHERE name = ?");
    q.bind(name);
    if (!q.step()) return std::nullopt;
    return Game{q.i64(0), q.text(1)};
  }

  std::vector<Game> games() override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT id, name FROM games ORDER BY id");
    std::vector<Game> out;
    while (q.step()) out.push_back({q.i64(0), q.text(1)});
    return out;
  }

  void count_play(int64_t game) override {
    Write w(*this);
    Stmt(w.db(), "UPDATE games SET play_count = play_count + 1 WHERE id = ?").bind(game).run();
    w.commit();
  }

  int64_t play_count(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT play_count FROM games WHERE id = ?");
    q.bind(game);
    return q.step() ? q.i64(0) : 0;
  }

  // --- tables ------------------------------------------------------------

  bool create_table(int64_t game, int table, Order order) override {
    Write w(*this);
    Stmt q(w.db(), "INSERT OR IGNORE INTO score_tables (game_id, table_id, descending) VALUES (?, ?, ?)");
    q.bind(game).bind(table).bind(order == Order::Descending ? 1 : 0).run();
    bool made = q.changes() > 0;
    w.commit();
    return made;
  }

  std::vector<TableInfo> tables(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT table_id, descending FROM score_tables WHERE game_id = ? ORDER BY table_id");
    q.bind(game);
    std::vector<TableInfo> out;
    while (q.step()) out.push_back({static_cast<int>(q.i64(0)), q.i64(1) ? Order::Descending : Order::Ascending});
    return out;
  }

  bool submit_score(int64_t game, const ScoreSubmission& s, bool create_missing) override {
    Write w(*this);
    Db& db = w.db();
    bool descending = true;
    {
      Stmt q(db, "SELECT descending FROM score_tables WHERE game_id = ? AND table_id = ?");
      q.bind(game).bind(s.table);
      if (q.step()) {
        descending = q.i64(0) != 0;
      } else {
        if (!create_missing) return false;
        Stmt(db, "INSERT INTO score_tables (game_id, table_id, descending) VALUES (?, ?, 1)")
            .bind(game)
            .bind(s.table)
            .run();
      }
    }
    const double rank_key = descending ? -s.score : s.score;
    auto insert = [&] {
      Stmt(db,
           "INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)")
          .bind(game)
          .bind(s.table)
          .bind(s.user_key)
          .bind(s.user_name)
          .bind(s.score)
          .bind(rank_key)
          .bind(s.at)
          .run();
    };
    auto drop_user_rows_except = [&](int64_t keep_id) {
      Stmt(db, "DELETE FROM scores WHERE game_id = ? AND table_id = ? AND user_key = ? AND id != ?")
          .bind(game)
          .bind(s.table)
          .bind(s.user_key)
          .bind(keep_id)
          .run();
    };
    switch (s.rule) {
      case KeepRule::Every:
        insert();
        break;
      case KeepRule::Latest:
        drop_user_rows_except(0);
        insert();
        break;
      case KeepRule::Best: {
        // Ties keep the earlier record, which also keeps its earlier rank.
        Stmt q(db,
               "SELECT id, rank_key FROM scores WHERE game_id = ? AND table_id = ? AND "
               "user_key = ? ORDER BY rank_key, id LIMIT 1");
        q.bind(game).bind(s.table).bind(s.user_key);
        if (q.step() && q.dbl(1) <= rank_key) {
          drop_user_rows_except(q.i64(0));
        } else {
          drop_user_rows_except(0);
          insert();
        }
        break;
      }
    }
    w.commit();
    return true;
  }

  std::optional<std::vector<ScoreRecord>> top_scores(int64_t game, int table, int limit, std::optional<int64_t> from,
                                                     std::optional<int64_t> to) override {
    Reader r(*this);
    {
      Stmt q(r.db(), "SELECT 1 FROM score_tables WHERE game_id = ? AND table_id = ?");
      q.bind(game).bind(table);
      if (!q.step()) return std::nullopt;
    }
    std::vector<ScoreRecord> out;
    if (!from && !to) {
      Stmt q(r.db(),
             "SELECT user_name, score, at FROM scores WHERE game_id = ? AND table_id = ? "
             "ORDER BY rank_key, id LIMIT ?");
      q.bind(game).bind(table).bind(limit);
      while (q.step()) out.push_back({q.text(0), q.dbl(1), q.i64(2)});
    } else {
      Stmt q(r.db(),
             "SELECT user_name, score, at FROM scores WHERE game_id = ? AND table_id = ? "
             "AND at >= ? AND at <= ? ORDER BY rank_key, id LIMIT ?");
      q.bind(game)
          .bind(table)
          .bind(from.value_or(std::numeric_limits<int64_t>::min()))
          .bind(to.value_or(std::numeric_limits<int64_t>::max()))
          .bind(limit);
      while (q.step()) out.push_back({q.text(0), q.dbl(1), q.i64(2)});
    }
    return out;
  }

  // --- achievements ------------------------------------------------------

  bool add_achievement(int64_t game, int64_t id, const std::string& title) override {
    Write w(*this);
    Stmt(w.db(),
         "INSERT INTO achievements (game_id, ach_id, title) VALUES (?, ?, ?) "
         "ON CONFLICT (game_id, ach_id) DO UPDATE SET title = excluded.title")
        .bind(game)
        .bind(id)
        .bind(title)
        .run();
    w.commit();
    return true;
  }

  std::vector<Achievement> achievements(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT ach_id, title FROM achievements WHERE game_id = ? ORDER BY ach_id");
    q.bind(game);
    std::vector<Achievement> out;
    while (q.step()) out.push_back({q.i64(0), q.text(1)});
    return out;
  }

  std::vector<int64_t> earned(int64_t game, int64_t user) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT ach_id FROM earned WHERE game_id = ? AND user_id = ? ORDER BY ach_id");
    q.bind(game).bind(user);
    std::vector<int64_t> out;
    while (q.step()) out.push_back(q.i64(0));
    return out;
  }

  bool earn(int64_t game, int64_t user, int64_t ach, int64_t now) override {
    Write w(*this);
    {
      Stmt q(w.db(), "SELECT 1 FROM achievements WHERE game_id = ? AND ach_id = ?");
      q.bind(game).bind(ach);
      if (!q.step()) return false;
    }
    Stmt(w.db(), "INSERT OR IGNORE INTO earned (game_id, user_id, ach_id, at) VALUES (?, ?, ?, ?)")
        .bind(game)
        .bind(user)
        .bind(ach)
        .bind(now)
        .run();
    w.commit();
    return true;
  }

  // --- shared INI --------------------------------------------------------

  std::vector<IniEntry> game_ini(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT section, key, value FROM game_ini WHERE game_id = ? ORDER BY section, key");
    q.bind(game);
    std::vector<IniEntry> out;
    while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2)});
    return out;
  }

  bool merge_game_ini(int64_t game, const std::vector<IniEntry>& entries, size_t max_entries) override {
    Write w(*this);
    for (const auto& e : entries)
      Stmt(w.db(),
           "INSERT INTO game_ini (game_id, section, key, value) VALUES (?, ?, ?, ?) "
           "ON CONFLICT (game_id, section, key) DO UPDATE SET value = excluded.value")
          .bind(game)
          .bind(e.section)
          .bind(e.key)
          .bind(e.value)
          .run();
    Stmt q(w.db(), "SELECT COUNT(*) FROM game_ini WHERE game_id = ?");
    q.bind(game).step();
    if (static_cast<size_t>(q.i64(0)) > max_entries) return false;  // rolls back
    w.commit();
    return true;
  }

  // --- statistics --------------------------------------------------------

  std::vector<CustomStat> custom_stats(int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT stat_id, value FROM custom_stats WHERE game_id = ? ORDER BY stat_id");
    q.bind(game);
    std::vector<CustomStat> out;
    while (q.step()) out.push_back({q.i64(0), q.dbl(1)});
    return out;
  }

  bool set_custom_stat(int64_t game, int64_t id, double value, size_t max_stats) override {
    Write w(*this);
    Stmt(w.db(),
         "INSERT INTO custom_stats (game_id, stat_id, value) VALUES (?, ?, ?) "
         "ON CONFLICT (game_id, stat_id) DO UPDATE SET value = excluded.value")
        .bind(game)
        .bind(id)
        .bind(value)
        .run();
    Stmt q(w.db(), "SELECT COUNT(*) FROM custom_stats WHERE game_id = ?");
    q.bind(game).step();
    if (static_cast<size_t>(q.i64(0)) > max_stats) return false;
    w.commit();
    return true;
  }

  void touch_presence(int64_t game, const std::string& key, const std::string& name, int64_t now) override {
    // Presence is counted in minutes: a user stamped in the last 30 seconds
    // needs no new write, which spares a transaction on most requests.
    {
      std::lock_guard lock(presence_mutex_);
      auto& last = presence_written_[std::to_string(game) + ":" + key];
      if (last > now - 30 && last <= now) return;
      if (presence_written_.size() > 100000) presence_written_.clear();
      last = now;
    }
    Write w(*this);
    Stmt(w.db(),
         "INSERT INTO presence (game_id, user_key, name, last_seen) VALUES (?, ?, ?, ?) "
         "ON CONFLICT (game_id, user_key) DO UPDATE SET name = excluded.name, "
         "last_seen = excluded.last_seen")
        .bind(game)
        .bind(key)
        .bind(name)
        .bind(now)
        .run();
    w.commit();
  }

  void drop_presence(int64_t game, const std::string& key) override {
    {
      std::lock_guard lock(presence_mutex_);
      presence_written_.erase(std::to_string(game) + ":" + key);
    }
    Write w(*this);
    Stmt(w.db(), "DELETE FROM presence WHERE game_id = ? AND user_key = ?").bind(game).bind(key).run();
    w.commit();
  }

  std::vector<std::string> playing(int64_t game, int64_t since) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT name FROM presence WHERE game_id = ? AND last_seen >= ? "
           "ORDER BY last_seen DESC, user_key LIMIT 100");
    q.bind(game).bind(since);
    std::vector<std::string> out;
    while (q.step()) out.push_back(q.text(0));
    return out;
  }

  // --- accounts ----------------------------------------------------------

  bool create_account(const NewAccount& a) override {
    Write w(*this);
    Stmt q(w.db(),
           "INSERT OR IGNORE INTO users (name, name_key, password_hash, joined) "
           "VALUES (?, ?, ?, ?)");
    q.bind(a.name).bind(a.key).bind(a.password_hash).bind(a.joined).run();
    if (q.changes() == 0) return false;
    const int64_t id = sqlite3_last_insert_rowid(w.db().raw);
    for (const auto& kv : a.profile)
      Stmt(w.db(), "INSERT OR REPLACE INTO profile (user_id, key, value) VALUES (?, ?, ?)")
          .bind(id)
          .bind(kv.key)
          .bind(kv.value)
          .run();
    w.commit();
    return true;
  }

  std::optional<Account> account(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT id, name, password_hash, failed_logins, last_failed, joined, last_login "
           "FROM users WHERE name_key = ?");
    q.bind(key);
    if (!q.step()) return std::nullopt;
    return Account{q.i64(0), q.text(1), q.text(2), static_cast<int>(q.i64(3)), q.i64(4), q.i64(5), q.i64(6)};
  }

  void record_login_failure(int64_t user, int64_t now) override {
    Write w(*this);
    Stmt(w.db(), "UPDATE users SET failed_logins = failed_logins + 1, last_failed = ? WHERE id = ?")
        .bind(now)
        .bind(user)
        .run();
    w.commit();
  }

  void record_login(int64_t user, const Session& s, int64_t now, int max_sessions) override {
    Write w(*this);
    Stmt(w.db(), "UPDATE users SET failed_logins = 0, last_login = ? WHERE id = ?").bind(now).bind(user).run();
    Stmt(w.db(),
         "INSERT INTO sessions (checksum_digest, user_id, game_id, created, last_used) "
         "VALUES (?, ?, ?, ?, ?)")
        .bind_blob(s.checksum_digest)
        .bind(user)
        .bind(s.game_id)
        .bind(now)
        .bind(now)
        .run();
    Stmt(w.db(),
         "DELETE FROM sessions WHERE user_id = ? AND rowid NOT IN (SELECT rowid FROM sessions "
         "WHERE user_id = ? ORDER BY created DESC, rowid DESC LIMIT ?)")
        .bind(user)
        .bind(user)
        .bind(std::max(1, max_sessions))
        .run();
    w.commit();
  }

  bool session_valid(int64_t user, const std::string& digest, int64_t now, int64_t ttl) override {
    int64_t last_used;
    {
      Reader r(*this);
      Stmt q(r.db(), "SELECT last_used FROM sessions WHERE checksum_digest = ? AND user_id = ?");
      q.bind_blob(digest).bind(user);
      if (!q.step()) return false;
      last_used = q.i64(0);
    }
    if (last_used < now - ttl) return false;
    if (last_used < now - 60) {  // stamp use at most once a minute: reads stay reads
      Write w(*this);
      Stmt(w.db(), "UPDATE sessions SET last_used = ? WHERE checksum_digest = ?").bind(now).bind_blob(digest).run();
      w.commit();
    }
    return true;
  }

  bool end_session(int64_t user, const std::string& digest) override {
    Write w(*this);
    Stmt q(w.db(), "DELETE FROM sessions WHERE checksum_digest = ? AND user_id = ?");
    q.bind_blob(digest).bind(user).run();
    bool ended = q.changes() > 0;
    w.commit();
    return ended;
  }

  // --- profiles ----------------------------------------------------------

  std::vector<KeyValue> profile(int64_t user) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT key, value FROM profile WHERE user_id = ? ORDER BY key");
    q.bind(user);
    std::vector<KeyValue> out;
    while (q.step()) out.push_back({q.text(0), q.text(1)});
    return out;
  }

  std::vector<KeyValue> game_profile(int64_t user, int64_t game) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT key, value FROM game_profile WHERE user_id = ? AND game_id = ? ORDER BY key");
    q.bind(user).bind(game);
    std::vector<KeyValue> out;
    while (q.step()) out.push_back({q.text(0), q.text(1)});
    return out;
  }

  bool merge_profile(int64_t user, int64_t game, const std::vector<KeyValue>& prof, const std::vector<KeyValue>& data,
                     size_t max_entries) override {
    Write w(*this);
    for (const auto& kv : prof)
      Stmt(w.db(),
           "INSERT INTO profile (user_id, key, value) VALUES (?, ?, ?) "
           "ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value")
          .bind(user)
          .bind(kv.key)
          .bind(kv.value)
          .run();
    for (const auto& kv : data)
      Stmt(w.db(),
           "INSERT INTO game_profile (user_id, game_id, key, value) VALUES (?, ?, ?, ?) "
           "ON CONFLICT (user_id, game_id, key) DO UPDATE SET value = excluded.value")
          .bind(user)
          .bind(game)
          .bind(kv.key)
          .bind(kv.value)
          .run();
    Stmt q(w.db(), "SELECT COUNT(*) FROM game_profile WHERE user_id = ? AND game_id = ?");
    q.bind(user).bind(game).step();
    if (static_cast<size_t>(q.i64(0)) > max_entries) return false;
    w.commit();
    return true;
  }

  // --- avatars -----------------------------------------------------------

  bool set_avatar(const std::string& key, const std::string& png) override {
    Write w(*this);
    Stmt q(w.db(), "UPDATE users SET avatar = ? WHERE name_key = ?");
    q.bind_blob(png).bind(key).run();
    bool done = q.changes() > 0;
    w.commit();
    return done;
  }

  bool has_avatar(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT avatar IS NOT NULL FROM users WHERE name_key = ?");
    q.bind(key);
    return q.step() && q.i64(0) != 0;
  }

  std::optional<std::string> avatar(const std::string& key) override {
    Reader r(*this);
    Stmt q(r.db(), "SELECT avatar FROM users WHERE name_key = ?");
    q.bind(key);
    if (!q.step() || q.null(0)) return std::nullopt;
    return q.blob(0);
  }

  // --- chat --------------------------------------------------------------

  void post_chat(int64_t game, int room, const std::string& user, const std::string& text, int64_t now) override {
    Write w(*this);
    Stmt(w.db(), "INSERT INTO chat (game_id, room, user_name, text, at) VALUES (?, ?, ?, ?, ?)")
        .bind(game)
        .bind(room)
        .bind(user)
        .bind(text)
        .bind(now)
        .run();
    w.commit();
  }

  std::vector<ChatLine> recent_chat(int64_t game, int room, int limit) override {
    Reader r(*this);
    Stmt q(r.db(),
           "SELECT user_name, text, at, room FROM chat WHERE game_id = ? AND room = ? "
           "ORDER BY id DESC LIMIT ?");
    q.bind(game).bind(room).bind(limit);
    std::vector<ChatLine> out;
    while (q.step()) out.push_back({q.text(0), q.text(1), q.i64(2), static_cast<int>(q.i64(3))});
    return out;
  }

 private:
  // Borrows a read connection from the pool, opening one when none is free
  // and the pool is below its size.
  class Reader {
   public:
    explicit Reader(SqliteStore& s) : s_(s) {
      std::unique_lock lock(s_.pool_mutex_);
      s_.pool_cv_.wait(lock, [&] { return !s_.idle_.empty() || s_.opened_ < std::max(1, s_.opt_.readers); });
      if (!s_.idle_.empty()) {
        db_ = std::move(s_.idle_.back());
        s_.idle_.pop_back();
      } else {
        ++s_.opened_;
        lock.unlock();
        try {
          db_ = std::make_unique<Db>(s_.opt_.path, s_.opt_.sync_full, false);
        } catch (...) {
          std::lock_guard again(s_.pool_mutex_);
          --s_.opened_;
          s_.pool_cv_.notify_one();
          throw;
        }
      }
    }
    ~Reader() {
      {
        std::lock_guard lock(s_.pool_mutex_);
        s_.idle_.push_back(std::move(db_));
      }
      s_.pool_cv_.notify_one();
    }
    Db& db() { return *db_; }

   private:
    SqliteStore& s_;
    std::unique_ptr<Db> db_;
  };

  // A write transaction on the single writer connection. Not committing
  // (an early return or an exception) rolls it back.
  class Write {
   public:
    explicit Write(SqliteStore& s) : lock_(s.write_mutex_), db_(*s.writer_) { Stmt(db_, "BEGIN IMMEDIATE").run(); }
    ~Write() {
      if (!done_) sqlite3_exec(db_.raw, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
      Stmt(db_, "COMMIT").run();
      done_ = true;
    }
    Db& db() { return db_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Db& db_;
    bool done_ = false;
  };

  SqliteOptions opt_;
  std::mutex write_mutex_;
  std::unique_ptr<Db> writer_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Db>> idle_;
  int opened_ = 0;
  std::mutex presence_mutex_;
  std::unordered_map<std::string, int64_t> presence_written_;
};

std::unique_ptr<Store> open_sqlite_store(const SqliteOptions& opt) { return std::make_unique<SqliteStore>(opt); }

int sqlite_schema_version(const std::string& path) {
  Db db(path, false, false);
  Stmt q(db, "PRAGMA user_version");
  return q.step() ? static_cast<int>(q.i64(0)) : 0;
}

}  // namespace tarvexd::store
