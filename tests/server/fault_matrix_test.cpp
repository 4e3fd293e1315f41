// Every endpoint against a store that fails at its n-th call, for every n
// along the endpoint's path: the answer is the endpoint's refusal and the
// store holds what it held before, or (when the failed call was a presence
// stamp, which is best effort) the request went through whole. Runs on both
// backends (stores.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "server/config.h"
#include "server/datetime.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/login_guard.h"
#include "server/security.h"
#include "server/store/open.h"
#include "server/verify/pool.h"
#include "server/verify/verifier.h"
#include "stores.h"

namespace tarvexd::test {
namespace {

using store::Store;

// Passes every call through to the real store, but the n-th throws as a
// broken database would.
class FailingStore final : public Store {
 public:
  // Only a reference is kept, so the real store must outlive this wrapper. TearDown relies on that
  // by releasing failing_ before real_.
  explicit FailingStore(Store& inner) : in_(inner) {}
  // Arms the n-th call from now, counting from 1. Since tick raises the count before comparing,
  // the count is at least 1 there and fail_at(0) disarms the store. Arming also wipes the recorded
  // name, so read failed_call() before calling this again.
  void fail_at(int n) {
    fail_at_ = n;
    calls_ = 0;
    failed_call_.clear();
  }
  int calls() const { return calls_; }
  // Empty means the armed call was not reached, which is how sweep knows that the request ran to
  // its end.
  const std::string& failed_call() const { return failed_call_; }

// Each wrapper ticks before it forwards, so an injected failure leaves the real store untouched by
// that call. The parameter and argument lists come in their own parentheses, which keeps their
// commas from splitting the macro arguments and lets them be pasted straight in as a declaration
// and a call. The stringized name is what failed_call() later reports.
#define PASS(ret, name, params, args) \
  ret name params override {          \
    tick(#name);                      \
    return in_.name args;             \
  }
  // With override on every line, a signature that drifts from the one in Store stops the build
  // instead of quietly slipping past the counter.
  PASS(std::optional<store::Game>, game_by_token, (const std::string& d), (d))
  PASS(std::optional<store::Game>, create_game, (const std::string& n, const std::string& d, int64_t t), (n, d, t))
  PASS(std::optional<store::Game>, game_by_name, (const std::string& n), (n))
  PASS(std::vector<store::Game>, games, (), ())
  PASS(bool, set_verified_only, (int64_t g, int t, bool on), (g, t, on))
  PASS(int64_t, issue_ticket, (int64_t g, const std::string& u, int t, uint64_t s, int64_t n), (g, u, t, s, n))
  PASS(store::RunAdmission, admit_run, (int64_t g, const store::RunSubmission& r, const store::RunLimits& m), (g, r, m))
  PASS(std::vector<store::PendingRun>, lease_stale_runs, (const std::string& o, int64_t n, int64_t l, size_t m),
       (o, n, l, m))
  PASS(bool, finish_run, (int64_t r, const std::string& o, store::RunState s, const std::string& w, int64_t n),
       (r, o, s, w, n))
  PASS(std::vector<store::RunRecord>, runs, (int64_t g, int t, size_t l), (g, t, l))
  PASS(std::vector<int>, run_states, (int64_t g, int t, const std::vector<store::ScoreRecord>& r), (g, t, r))
  PASS(void, count_play, (int64_t g), (g))
  PASS(int64_t, play_count, (int64_t g), (g))
  PASS(bool, create_table, (int64_t g, int t, store::Order o), (g, t, o))
  PASS(std::vector<store::TableInfo>, tables, (int64_t g), (g))
  PASS(bool, submit_score, (int64_t g, const store::ScoreSubmission& s, bool c), (g, s, c))
  PASS(std::optional<std::vector<store::ScoreRecord>>, top_scores,
       (int64_t g, int t, int l, std::optional<int64_t> f, std::optional<int64_t> to), (g, t, l, f, to))
  PASS(bool, add_achievement, (int64_t g, int64_t i, const std::string& t), (g, i, t))
  PASS(std::vector<store::Achievement>, achievements, (int64_t g), (g))
  PASS(std::vector<int64_t>, earned, (int64_t g, int64_t u), (g, u))
  PASS(bool, earn, (int64_t g, int64_t u, int64_t a, int64_t n), (g, u, a, n))
  PASS(std::vector<store::IniEntry>, game_ini, (int64_t g), (g))
  PASS(bool, merge_game_ini, (int64_t g, const std::vector<store::IniEntry>& e, size_t m), (g, e, m))
  PASS(std::vector<store::CustomStat>, custom_stats, (int64_t g), (g))
  PASS(bool, set_custom_stat, (int64_t g, int64_t i, double v, size_t m), (g, i, v, m))
  PASS(void, touch_presence, (int64_t g, const std::string& k, const std::string& n, int64_t t), (g, k, n, t))
  PASS(void, drop_presence, (int64_t g, const std::string& k), (g, k))
  PASS(std::vector<std::string>, playing, (int64_t g, int64_t s), (g, s))
  PASS(bool, create_account, (const store::NewAccount& a), (a))
  PASS(std::optional<store::Account>, account, (const std::string& k), (k))
  PASS(void, record_login_failure, (int64_t u, int64_t n), (u, n))
  PASS(void, record_login, (int64_t u, const store::Session& s, int64_t n, int m), (u, s, n, m))
  PASS(bool, session_valid, (int64_t u, int64_t g, const std::string& d, int64_t n, int64_t t), (u, g, d, n, t))
  PASS(bool, end_session, (int64_t u, const std::string& d), (u, d))
  PASS(std::vector<store::KeyValue>, profile, (int64_t u), (u))
  PASS(std::vector<store::KeyValue>, game_profile, (int64_t u, int64_t g), (u, g))
  PASS(bool, merge_profile,
       (int64_t u, int64_t g, const std::vector<store::KeyValue>& p, const std::vector<store::KeyValue>& d, size_t m),
       (u, g, p, d, m))
  PASS(bool, set_avatar, (const std::string& k, const std::string& p), (k, p))
  PASS(bool, has_avatar, (const std::string& k), (k))
  PASS(std::optional<std::string>, avatar, (const std::string& k), (k))
  PASS(void, post_chat, (int64_t g, int r, const std::string& u, const std::string& t, int64_t n), (g, r, u, t, n))
  PASS(std::vector<store::ChatLine>, recent_chat, (int64_t g, int r, int l), (g, r, l))
  PASS(void, save_limits, (const std::vector<store::LimitState>& s, int64_t b), (s, b))
  PASS(std::vector<store::LimitState>, load_limits, (), ())
  PASS(size_t, prune, (const store::Retention& r), (r))
  PASS(void, backup, (const std::string& p), (p))
  PASS(void, check, (), ())
  PASS(store::StoreMetrics, metrics, (), ())
#undef PASS

 private:
  // Counts one store call and throws if it is the armed one. The counter is a plain int without a
  // lock, so counted calls must not overlap on several threads.
  void tick(const char* name) {
    // The test is for equality, so one arming throws once. Calls the endpoint makes after the
    // failure, such as cleaning up, go through to the real store, and whatever they write shows in
    // the snapshot.
    if (++calls_ == fail_at_) {
      failed_call_ = name;
      throw store::StoreError("injected failure");
    }
  }
  Store& in_;
  int fail_at_ = 0;
  int calls_ = 0;
  std::string failed_call_;
};

// Percent-encodes a form value, so that an & or = inside it cannot be read as the start of another
// field. "[level]^^best=12" becomes "%5Blevel%5D%5E%5Ebest%3D12".
std::string encode(const std::string& v) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char, because a negative char would be undefined in isalnum and would give a
  // wrong index in the shift below.
  for (unsigned char c : v) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Holds two views of one database: requests go through failing_ and are counted, while seeding and
// snapshots use real_ and are not. The test therefore looks at the store without moving the point
// of failure.
class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    init_crypto();
    // mkdtemp writes the finished name into its argument, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarvexd-faults-XXXXXX";
    dir_ = mkdtemp(tmpl);
    db_ = std::make_unique<teststore::Db>(dir_);
    real_ = store::open_store(db_->location, {true, 2});
    failing_ = std::make_unique<FailingStore>(*real_);
    cfg_.pwhash_ops = 1;  // the matrix hashes many times; the strength is not under test
    cfg_.pwhash_mem = 8192;
    // The signup sweep sends from the same address again and again, one second apart by the test's
    // clock, so an hourly cap could turn a request away before it reaches the armed call.
    cfg_.signups_per_address_hour = 0;
    security_ = std::make_unique<Security>(cfg_);
    guard_ = std::make_unique<protocol::LoginGuard>(cfg_);
    // Runs are taken; no sweep comes between the counted calls.
    verifier_ = std::make_unique<verify::Verifier>(verify::default_rules_data());
    verify::PoolOptions po;
    po.sweep_at_start = false;
    // 3,600,000 ms is one hour, well beyond the length of a run.
    po.sweep_millis = 3600 * 1000;
    // The pool gets the failing store too, so store calls it makes while serving a request are
    // counted and can be the one that fails.
    pool_ = std::make_unique<verify::Pool>(*failing_, *verifier_, po, nullptr);

    // The store is given the digest of the token, while call() sends the token itself.
    game_ = real_->create_game("g", Security::digest(kToken), 0)->id;
    real_->create_table(game_, 1, store::Order::Descending);
    real_->submit_score(game_, {1, "zed", "Zed", 40, store::KeepRule::Best, now_}, false);
    real_->add_achievement(game_, 1, "First");
    store::NewAccount a{"Ann", "ann", security_->hash_password("secret"), {{"email", "a@example.org"}}, now_};
    // A fatal check, since the next line dereferences the account and must not run if there is
    // none.
    ASSERT_TRUE(real_->create_account(a));
    ann_ = real_->account("ann")->id;
    checksum_ = Security::new_checksum();
    // The session is stored under the checksum's digest. The plain checksum stays in checksum_ for
    // the requests that act as Ann.
    real_->record_login(ann_, {Security::digest(checksum_), game_}, now_, 5);
    real_->post_chat(game_, 1, "Ann", "hello", now_);
  }
  // Released from the outside in: the pool uses failing_, which refers to real_, which was opened
  // at db_'s location. The folder goes last, once nothing has files open in it.
  void TearDown() override {
    pool_.reset();
    failing_.reset();
    real_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // What the store holds, read through the real store.
  std::string snapshot() {
    // A write of nothing: the SQLite writer keeps order, so the presence
    // stamps posted before it (not waited for) are in once it returns.
    real_->save_limits({}, 0);
    std::ostringstream o;
    // The text is compared whole, so state that is not written out here can change without the
    // sweep noticing. A new kind of stored data needs a line of its own.
    o << "plays " << real_->play_count(game_) << "\n";
    for (const auto& t : real_->tables(game_)) {
      o << "table " << t.id << " " << static_cast<int>(t.order) << ":";
      const auto rows = real_->top_scores(game_, t.id, 1000, std::nullopt, std::nullopt);
      for (const auto& r : *rows) o << " " << r.user << "=" << r.score << "@" << r.at;
      o << "\n";
    }
    for (const auto& a : real_->achievements(game_)) o << "ach " << a.id << " " << a.title << "\n";
    for (const auto& e : real_->game_ini(game_)) o << "ini " << e.section << "." << e.key << "=" << e.value << "\n";
    for (const auto& st : real_->custom_stats(game_)) o << "stat " << st.id << "=" << st.value << "\n";
    for (const auto& p : real_->playing(game_, 0)) o << "playing " << p << "\n";
    for (const auto& c : real_->recent_chat(game_, 1, 100)) o << "chat " << c.user << ": " << c.text << "\n";
    // Bob has no account until the signup case succeeds, and Gus plays as a guest. A missing
    // account adds no lines, so one left behind by a failed request shows up as a difference.
    for (const char* key : {"ann", "bob", "gus"}) {
      auto acc = real_->account(key);
      if (!acc) continue;
      o << "account " << acc->name << " last login " << acc->last_login << " failures " << acc->failed_logins << "\n";
      for (int64_t id : real_->earned(game_, acc->id)) o << "  earned " << id << "\n";
      for (const auto& kv : real_->profile(acc->id)) o << "  profile " << kv.key << "=" << kv.value << "\n";
      for (const auto& kv : real_->game_profile(acc->id, game_)) o << "  data " << kv.key << "=" << kv.value << "\n";
      o << "  avatar " << real_->has_avatar(key) << "\n";
    }
    return o.str();
  }

  // Sends one request as the service would handle it, on top of failing_. The clock moves on a
  // second per request, so no two requests carry the same time.
  protocol::Reply call(const std::string& path, std::vector<std::pair<std::string, std::string>> fields) {
    std::string body = "token=" + std::string(kToken);
    for (const auto& [k, v] : fields) body += "&" + k + "=" + encode(v);
    protocol::Services s{*failing_, cfg_, *security_, nullptr, guard_.get(), nullptr, nullptr, nullptr, pool_.get()};
    const auto* e = protocol::find_endpoint(path);
    EXPECT_NE(e, nullptr) << path;
    return protocol::handle(s, *e, body, "127.0.0.1", ++now_);
  }

  // Runs the request failing at call 1, 2, ... until it runs through without
  // reaching the failing call; returns how many calls its path took.
  int sweep(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    const auto* e = protocol::find_endpoint(path);
    // For a path of two store calls, n = 1 fails the first, n = 2 fails the second, and n = 3 is
    // not reached, so the result is 2. That last round is a complete request, and its writes stay
    // in the store for the cases that follow.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(path + " failing at call " + std::to_string(n));
      // Taken anew each round, because a round whose presence stamp failed still completes and
      // changes the store.
      const std::string before = snapshot();
      failing_->fail_at(n);
      protocol::Reply r = call(path, fields);
      // Copied before disarming, which clears the name.
      const std::string failed = failing_->failed_call();
      failing_->fail_at(0);
      if (failed.empty()) return n - 1;
      const std::string after = snapshot();
      // The snapshots are not compared here: the rest of the request did its writes, so a
      // difference is expected.
      if (failed == "touch_presence" || failed == "drop_presence") {
        // Best effort: the request went through and says so.
        EXPECT_EQ(r.status, 200) << failed << " -> " << r.text;
        continue;
      }
      EXPECT_EQ(r.status, 500) << failed << " -> " << r.text;
      EXPECT_EQ(r.text, e->refusal) << failed;
      EXPECT_EQ(after, before) << "half written after " << failed;
      // Stops a path that makes more calls each time, for instance by retrying, from looping for
      // good.
      if (n > 40) {
        ADD_FAILURE() << "the path does not end";
        return n;
      }
    }
  }

  static constexpr const char* kToken = "t_0123456789abc";
  std::string dir_;
  std::unique_ptr<teststore::Db> db_;
  std::unique_ptr<Store> real_;
  std::unique_ptr<FailingStore> failing_;
  Config cfg_;
  std::unique_ptr<Security> security_;
  std::unique_ptr<protocol::LoginGuard> guard_;
  std::unique_ptr<verify::Verifier> verifier_;
  std::unique_ptr<verify::Pool> pool_;
  // The test's own clock in Unix seconds. Seeded rows carry the starting value, and call()
  // advances it before each request.
  int64_t game_ = 0, ann_ = 0, now_ = 1'700'000'000;
  std::string checksum_;
};

TEST_F(FaultMatrix, EveryEndpointRefusesAndKeepsTheStoreWholeWhereverTheStoreFails) {
  const std::vector<std::pair<std::string, std::string>> actor = {{"user", "Ann"}, {"checksum", checksum_}};
  // Takes its fields by value and puts Ann's name and checksum in front, leaving the shared actor
  // list unchanged.
  auto with_actor = [&](std::vector<std::pair<std::string, std::string>> f) {
    f.insert(f.begin(), actor.begin(), actor.end());
    return f;
  };
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
    int min_calls;  // the path reaches at least this far, so the sweep is not empty
  };
  // An hour either side of the starting time: 1,699,996,400 to 1,700,003,600. Worked out once,
  // before the sweeps advance now_ by a second per request, so the window has room for them.
  const std::string window_from = format_server_time(now_ - 3600), window_to = format_server_time(now_ + 3600);
  // The cases share one store and run in order, each leaving its completed request behind. Logout
  // ends the session that with_actor relies on, so cases acting as Ann belong before it.
  const std::vector<Case> cases = {
      {"api_check_version.php", {{"version", "3.5.1"}}, 2},
      {"api_get_scoreboard_amount.php", {}, 2},
      {"api_get_scoreboard.php", {{"table", "1"}}, 2},
      {"api_get_achievements.php", {{"user", "Ann"}}, 3},
      {"api_get_ini.php", {}, 2},
      {"api_get_stats.php", {}, 3},
      {"api_account_login.php", {{"user", "Ann"}, {"password", "secret"}}, 3},
      {"api_account_signup.php",
       {{"user", "Bob"},
        {"password", "pw2"},
        {"firstname", "B"},
        {"lastname", "O"},
        {"email", "b@example.org"},
        {"website", ""}},
       3},
      {"api_submit_highscore.php",
       {{"table", "1"}, {"user", "Gus"}, {"score", "55"}, {"type", "2"}, {"checksum", "guest"}},
       3},
      {"api_submit_highscore.php", with_actor({{"table", "1"}, {"score", "70"}, {"type", "3"}}), 4},
      {"api_submit_highscore.php",
       {{"table", "7"}, {"user", "Gus"}, {"score", "9"}, {"type", "1"}, {"checksum", "guest"}},
       3},
      {"api_get_time_scoreboard.php", {{"table", "1"}, {"from", window_from}, {"to", window_to}}, 2},
      {"api_check_avatar.php", {{"user", "Ann"}}, 1},
      {"api_chat_get.php", {{"room", "1"}}, 2},
      {"api_get_profile.php", with_actor({}), 4},
      {"api_upload_ini.php", {{"str", "[level]^^best=12"}}, 2},
      {"api_upload_profile.php", with_actor({{"str", "[profile]^^firstname=Annie"}}), 4},
      {"api_submit_stat.php", {{"stat", "3"}, {"val", "12"}}, 2},
      {"api_submit_ach.php", with_actor({{"id", "1"}}), 4},
      {"api_chat_submit.php", with_actor({{"room", "1"}, {"text", "hi all"}}), 4},
      {"api_account_logout.php", with_actor({}), 4},
      {"api_start_run.php", {{"table", "1"}, {"user", "Gus"}, {"checksum", "guest"}}, 3},
      // Refused at the door (unreadable), so no verification runs beside the sweep.
      {"api_submit_run.php",
       {{"table", "1"}, {"user", "Gus"}, {"score", "5"}, {"checksum", "guest"}, {"ticket", "1"}, {"replay", "x"}},
       3},
  };
  // A set, since the highscore path is swept several times with different fields.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    const int calls = sweep(c.path, c.fields);
    EXPECT_GE(calls, c.min_calls) << c.path << ": the request stopped early; the fixture is off";
    covered.insert(c.path);
  }
  // Holds the list above to the registered endpoints: adding an endpoint without a case for it
  // fails here.
  for (const auto& e : protocol::endpoints()) EXPECT_TRUE(covered.count(std::string(e.path))) << e.path;
  // And the requests did their work once they ran through.
  const std::string end = snapshot();
  // These are pieces of snapshot lines, so they depend on its wording. A stat submitted as "12" is
  // stored as a double and still prints as 12 with the stream's default format.
  for (const char* expect : {"Gus=55", "Ann=70", "ini level.best=12", "stat 3=12", "earned 1",
                             "profile firstname=Annie", "chat Ann: hi all", "account Bob"})
    EXPECT_NE(end.find(expect), std::string::npos) << expect << " in\n" << end;
}

}  // namespace
}  // namespace tarvexd::test
