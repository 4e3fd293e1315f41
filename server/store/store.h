#pragma once
// The storage interface of tarvexd. Each call is one transaction, named for
// what the protocol needs rather than for tables, so that a PostgreSQL store
// for several stateless servers can implement it with the same guarantees.
// Times are Unix seconds (UTC) and are passed in, never read inside.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvexd::store {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Game {
  int64_t id = 0;
  std::string name;
};

enum class Order { Descending, Ascending };

// What a table keeps of one user's submissions.
enum class KeepRule { Every = 1, Best = 2, Latest = 3 };

struct ScoreSubmission {
  int table = 0;
  std::string user_key;   // lower-case name; one user across spellings
  std::string user_name;  // as shown
  double score = 0;
  KeepRule rule = KeepRule::Every;
  int64_t at = 0;
  // Posted without an account: refused when an account holds the name by the
  // time the write is made, so no guest row lands under a registered name.
  bool guest = false;
};

struct ScoreRecord {
  std::string user;
  double score = 0;
  int64_t at = 0;
};

struct TableInfo {
  int id = 0;
  Order order = Order::Descending;
  bool verified_only = false;  // lists only rows whose run was verified
};

// Where a submitted run stands. Stored as these numbers.
enum class RunState { Pending = 1, Verified = 2, Refused = 3, Unverifiable = 4 };

// A run as the service receives it (`api_submit_run.php`), read by the
// handler before it reaches the store.
struct RunSubmission {
  int table = 0;
  std::string user_key;
  std::string user_name;
  double score = 0;
  int64_t ticket = 0;
  long frames = 0;        // as the replay says; 0 when unreadable
  bool readable = false;  // the replay parsed
  std::string replay;     // kept for the verifier, and for the operator
  int64_t at = 0;
  // A pending run is leased to the server that verifies it until this time;
  // past it any server may take it up again (one that was killed mid-run).
  std::string owner;
  int64_t lease_until = 0;
};

// When a run may arrive after its ticket: no sooner than its frames take to
// play at 60 a second times `pace` (0: any time; a service for bots), and no
// later than max_age seconds.
struct RunLimits {
  int64_t max_age = 24 * 60 * 60;
  double pace = 1.0;
};

// What the store decided on a run, in its transaction.
struct RunAdmission {
  int64_t run = 0;
  RunState state = RunState::Refused;
  std::string reason;  // for a refusal
  uint64_t seed = 0;   // the ticket's, for the verifier
};

// A run waiting for verification.
struct PendingRun {
  int64_t id = 0;
  int64_t game = 0;
  int table = 0;
  std::string user_key;
  std::string user_name;
  double score = 0;
  int64_t ticket = 0;
  uint64_t seed = 0;
  std::string replay;
};

// A run as the operator sees it.
struct RunRecord {
  int64_t id = 0;
  int table = 0;
  std::string user;
  double score = 0;
  RunState state = RunState::Pending;
  std::string reason;
  int64_t ticket = 0;
  int64_t at = 0;
  int64_t verified_at = 0;
};

struct Achievement {
  int64_t id = 0;
  std::string title;
};

struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const IniEntry&) const = default;
};

struct KeyValue {
  std::string key;
  std::string value;
  bool operator==(const KeyValue&) const = default;
};

struct CustomStat {
  int64_t id = 0;
  double value = 0;
};

struct ChatLine {
  std::string user;
  std::string text;
  int64_t at = 0;
  int room = 0;
};

struct Account {
  int64_t id = 0;
  std::string name;
  std::string password_hash;
  int failed_logins = 0;
  int64_t last_failed = 0;
  int64_t joined = 0;
  int64_t last_login = 0;  // 0 before the first login
};

struct NewAccount {
  std::string name;
  std::string key;  // lower-case name
  std::string password_hash;
  std::vector<KeyValue> profile;  // the "profile" section as given at sign-up
  int64_t joined = 0;
};

// A rate limit's or login throttle's state, kept across restarts: its key
// (with the limit's own prefix), its level and when that level was computed.
struct LimitState {
  std::string key;
  double level = 0;
  int64_t at = 0;
  bool operator==(const LimitState&) const = default;
};

// What pruning removes; 0 leaves that rule off. Counts are per table (rows of
// type-1 submissions, the lowest-ranked go first) and per chat room (the
// oldest lines go first).
struct Retention {
  int64_t every_before = 0;  // type-1 rows recorded before this time
  size_t every_max = 0;
  int64_t chat_before = 0;
  size_t chat_max = 0;
};

// Counters for /metrics; a store fills in what it has.
struct StoreMetrics {
  size_t queue_depth = 0;      // writes waiting for the writer
  uint64_t write_batches = 0;  // transactions the writer committed
  uint64_t writes = 0;         // writes in them
  uint64_t reads = 0;
  double read_seconds = 0;   // time callers spent in reads
  double write_seconds = 0;  // time callers waited for their write to be durable
};

struct Session {
  std::string checksum_digest;
  int64_t game_id = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Games. Tokens are passed as their digest.
  virtual std::optional<Game> game_by_token(const std::string& token_digest) = 0;
  // nullopt when the name or the token is taken.
  virtual std::optional<Game> create_game(const std::string& name, const std::string& token_digest, int64_t now) = 0;
  virtual std::optional<Game> game_by_name(const std::string& name) = 0;
  virtual std::vector<Game> games() = 0;
  virtual void count_play(int64_t game) = 0;
  virtual int64_t play_count(int64_t game) = 0;

  // High-score tables.
  virtual bool create_table(int64_t game, int table, Order order) = 0;  // false: exists
  virtual std::vector<TableInfo> tables(int64_t game) = 0;
  // Applies the submission's keep rule atomically. When the table does not
  // exist it is created (descending) if create_missing, else false is returned.
  virtual bool submit_score(int64_t game, const ScoreSubmission& s, bool create_missing) = 0;
  // Best first in the table's order; nullopt when the table does not exist.
  // from/to bound the record time, both ends included.
  virtual std::optional<std::vector<ScoreRecord>> top_scores(int64_t game, int table, int limit,
                                                             std::optional<int64_t> from,
                                                             std::optional<int64_t> to) = 0;

  // A table that lists only verified rows, or every row again; false when
  // there is no such table.
  virtual bool set_verified_only(int64_t game, int table, bool on) = 0;

  // Runs. A ticket binds a run to one user, one table and a seed chosen by
  // the service; it is redeemed once (rules::admit_run says when).
  virtual int64_t issue_ticket(int64_t game, const std::string& user_key, int table, uint64_t seed, int64_t now) = 0;
  // Redeems the ticket and records the run (pending, or refused with the
  // reason) in one transaction: of two servers redeeming one ticket at once,
  // one gets it.
  virtual RunAdmission admit_run(int64_t game, const RunSubmission& r, const RunLimits& limits) = 0;
  // Pending runs whose lease ran out (a server stopped while verifying them),
  // leased now to `owner`: each is taken up by one server.
  virtual std::vector<PendingRun> lease_stale_runs(const std::string& owner, int64_t now, int64_t lease_until,
                                                   size_t max) = 0;
  // Records the outcome of a pending run leased to `owner`; false when the
  // run is no longer pending or its lease went to another server.
  virtual bool finish_run(int64_t run, const std::string& owner, RunState state, const std::string& reason,
                          int64_t now) = 0;
  // The newest runs of a table, newest first.
  virtual std::vector<RunRecord> runs(int64_t game, int table, size_t limit) = 0;
  // For each record of a table reply, the state of the run that proves it
  // (the same user, the same score): verified before pending before
  // unverifiable before refused; 0 for a row no run was sent for.
  virtual std::vector<int> run_states(int64_t game, int table, const std::vector<ScoreRecord>& rows) = 0;

  // Achievements.
  virtual bool add_achievement(int64_t game, int64_t id, const std::string& title) = 0;
  virtual std::vector<Achievement> achievements(int64_t game) = 0;
  virtual std::vector<int64_t> earned(int64_t game, int64_t user) = 0;
  // false when the game has no such achievement.
  virtual bool earn(int64_t game, int64_t user, int64_t achievement, int64_t now) = 0;

  // The game's shared INI document. Merging replaces values of present keys;
  // it is refused (false) when the document would exceed max_entries.
  virtual std::vector<IniEntry> game_ini(int64_t game) = 0;
  virtual bool merge_game_ini(int64_t game, const std::vector<IniEntry>& entries, size_t max_entries) = 0;

  // Statistics.
  virtual std::vector<CustomStat> custom_stats(int64_t game) = 0;
  virtual bool set_custom_stat(int64_t game, int64_t id, double value, size_t max_stats) = 0;
  virtual void touch_presence(int64_t game, const std::string& user_key, const std::string& name, int64_t now) = 0;
  virtual void drop_presence(int64_t game, const std::string& user_key) = 0;
  virtual std::vector<std::string> playing(int64_t game, int64_t since) = 0;

  // Accounts and logins.
  // false: name taken. Guest rows under the name, on every board, go in the
  // same transaction: the boards show only names, so they would read as the
  // new account's own.
  virtual bool create_account(const NewAccount& a) = 0;
  virtual std::optional<Account> account(const std::string& user_key) = 0;
  virtual void record_login_failure(int64_t user, int64_t now) = 0;
  // Clears the failures, stamps the login and opens a session; the oldest
  // sessions beyond max_sessions are closed.
  virtual void record_login(int64_t user, const Session& s, int64_t now, int max_sessions) = 0;
  // True when the session is live (used within ttl) and was opened by this
  // game: a login holds for the game it was made in only. Refreshes its use time.
  virtual bool session_valid(int64_t user, int64_t game, const std::string& checksum_digest, int64_t now,
                             int64_t ttl) = 0;
  virtual bool end_session(int64_t user, const std::string& checksum_digest) = 0;

  // Profiles: the user's own "profile" section, and the user's data per game.
  virtual std::vector<KeyValue> profile(int64_t user) = 0;
  virtual std::vector<KeyValue> game_profile(int64_t user, int64_t game) = 0;
  virtual bool merge_profile(int64_t user, int64_t game, const std::vector<KeyValue>& profile,
                             const std::vector<KeyValue>& game_data, size_t max_entries) = 0;

  // Avatars, by lower-case user name.
  virtual bool set_avatar(const std::string& user_key, const std::string& png) = 0;
  virtual bool has_avatar(const std::string& user_key) = 0;
  virtual std::optional<std::string> avatar(const std::string& user_key) = 0;

  // Chat.
  virtual void post_chat(int64_t game, int room, const std::string& user, const std::string& text, int64_t now) = 0;
  // Newest first.
  virtual std::vector<ChatLine> recent_chat(int64_t game, int room, int limit) = 0;

  // Operations.
  // Replaces the states with these keys and drops those last computed before
  // stale_before.
  virtual void save_limits(const std::vector<LimitState>& states, int64_t stale_before) = 0;
  virtual std::vector<LimitState> load_limits() = 0;

  // Limits held by the store itself for every server that shares it, so
  // that a client's budget does not grow with the number of servers. A store
  // that answers false here leaves the limits to each server's memory (and
  // save_limits), and the calls below are not made on it.
  virtual bool holds_limits() const { return false; }

  // News of board changes committed through other handles on the same
  // store (other servers): changed(game, table), or changed(0, 0) for any
  // table; live(false) while news may be missed, live(true) once it flows
  // again (whatever changed meanwhile is unknown). False: no such news.
  struct BoardWatch {
    std::function<void(int64_t game, int table)> changed;
    std::function<void(bool live)> live;
  };
  virtual bool watch_boards(BoardWatch) { return false; }
  // Token buckets: takes one write from every bucket or from none. Answers
  // the index of the first bucket that had none, or -1 when all had one.
  struct Bucket {
    std::string key;
    double per_second = 0;
    double burst = 0;
  };
  virtual int take_buckets(const std::vector<Bucket>& buckets, double now);
  // Failed logins of one (account, address) key, claimed before the check.
  enum class LoginClaim { Claimed, Wait, Pending };  // Pending: checks in flight decide first
  virtual LoginClaim claim_login(const std::string& key, int free_failures, int64_t max_delay_s, int64_t now);
  virtual void end_login(const std::string& key, bool right, int64_t claimed_at);
  virtual int login_failures(const std::string& key);
  // Counts a sign-up in the key's hour; false when `per_hour` are used.
  virtual bool claim_signup(const std::string& key, int per_hour, int64_t now);
  // Rows removed.
  virtual size_t prune(const Retention& r) = 0;
  // A consistent copy of the whole store at path, taken while serving.
  virtual void backup(const std::string& path) = 0;
  // Throws when the store cannot answer a read, or (a file store) its file is
  // no longer the one it opened.
  virtual void check() = 0;
  virtual StoreMetrics metrics() = 0;
};

}  // namespace tarvexd::store
