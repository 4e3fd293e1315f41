// The PostgreSQL store when its connection goes under a call: a backend
// terminated while the call waits inside its transaction, one terminated at
// its COMMIT, and a connection cut after the COMMIT was sent (a proxy that
// drops the answer). A call that did not commit runs again and succeeds; one
// that committed is never made twice.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/open.h"
#include "stores.h"

using namespace tarvexd::store;

namespace {

// A connection of the test's own to the test database.
class Admin {
 public:
  explicit Admin(const std::string& url) : c_(PQconnectdb(url.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_));
  }
  ~Admin() { PQfinish(c_); }
  std::string one(const std::string& sql) {
    PGresult* r = PQexec(c_, sql.c_str());
    const auto st = PQresultStatus(r);
    std::string out = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) throw std::runtime_error(sql + ": " + err);
    return out;
  }
  long long count(const std::string& sql) { return std::stoll(one(sql)); }

 private:
  PGconn* c_;
};

// Waits for a condition the database reaches by itself (a backend blocking
// on a lock, one going away); the bound only ends a test that went wrong.
bool until(const std::function<bool()>& f) {
  for (int i = 0; i < 3000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Passes a PostgreSQL socket through. Armed, each connection open then
// forwards its next message from the client to the server and then cuts the
// client off: the server runs what it was sent, and its answer is lost.
// Armed for answers, each cuts the client off at the server's next answer
// instead, for a client that sent everything before it waited.
class CuttingProxy {
 public:
  explicit CuttingProxy(const std::string& target_dir) : target_(target_dir + "/.s.PGSQL.5432") {
    char tmpl[] = "/tmp/tvcut-XXXXXX";
    dir_ = mkdtemp(tmpl);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/.s.PGSQL.5432", dir_.c_str());
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0)
      throw std::runtime_error("proxy: cannot listen");
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accepter_.join();
    for (auto& t : pumps_) t.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& dir() const { return dir_; }
  void arm() {
    std::lock_guard l(m_);
    for (auto& link : links_) link->armed = true;
  }
  void arm_answers() {
    std::lock_guard l(m_);
    for (auto& link : links_) link->armed_answers = true;
  }
  int cuts() const { return cuts_; }

 private:
  struct Link {
    int client = -1, server = -1;
    std::atomic<bool> armed{false}, armed_answers{false};
  };
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", target_.c_str());
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      auto link = std::make_shared<Link>();
      link->client = c;
      link->server = s;
      std::lock_guard l(m_);
      links_.push_back(link);
      pumps_.emplace_back([this, link] { pump(*link); });
    }
  }
  static bool send_all(int fd, const char* p, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
    return true;
  }
  void pump(Link& l) {
    char buf[65536];
    bool cut = false;
    while (!stop_) {
      pollfd p[2] = {{cut ? -1 : l.client, POLLIN, 0}, {l.server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::read(l.client, buf, sizeof buf);
        if (n <= 0 || !send_all(l.server, buf, n)) break;
        if (l.armed) {
          // The client hears nothing more; the server reads what it got,
          // then the end. Counted first: the client may see the close and
          // the test read the count before this thread goes on.
          ++cuts_;
          ::close(l.client);
          ::shutdown(l.server, SHUT_WR);
          cut = true;
        }
      }
      if (p[1].revents) {
        const ssize_t n = ::read(l.server, buf, sizeof buf);
        if (n <= 0) break;
        if (!cut && l.armed_answers) {
          ++cuts_;
          ::close(l.client);
          ::shutdown(l.server, SHUT_WR);
          cut = true;
        }
        if (!cut && !send_all(l.client, buf, n)) break;
      }
    }
    if (!cut) ::close(l.client);
    ::close(l.server);
  }

  std::string target_, dir_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  std::mutex m_;
  std::vector<std::shared_ptr<Link>> links_;
  std::thread accepter_;
  std::vector<std::thread> pumps_;
};

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!teststore::postgres()) GTEST_SKIP() << "a PostgreSQL store";
    char tmpl[] = "/tmp/tarvexd-reconnect-XXXXXX";
    dir_ = mkdtemp(tmpl);
    db_ = std::make_unique<teststore::Db>(dir_);
    admin_ = std::make_unique<Admin>(db_->location);
  }
  void TearDown() override {
    st_.reset();
    admin_.reset();
    db_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void open(const std::string& url) {
    OpenOptions o;
    o.durable = true;
    o.connections = 4;
    // Board announcements leave on a thread of their own at any moment
    // after a write; they are not what these tests cut.
    o.listen_url = "-";
    st_ = open_store(url, o);
    game_ = st_->create_game("g", "digest-g", 0)->id;
    ASSERT_TRUE(st_->create_table(game_, 1, Order::Descending));
  }
  // The backend of the store's that waits on a lock.
  int blocked_backend(Admin& watch) {
    std::string pid;
    until([&] {
      pid = watch.one(
          "SELECT COALESCE(MIN(pid), 0) FROM pg_stat_activity WHERE datname = current_database() "
          "AND wait_event_type = 'Lock' AND pid <> pg_backend_pid()");
      return pid != "0";
    });
    return std::stoi(pid);
  }
  // Terminates that backend and waits until it is gone.
  void terminate(Admin& watch, int pid) {
    watch.one("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    ASSERT_TRUE(until(
        [&] { return watch.count("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == 0; }));
  }

  std::string dir_;
  std::unique_ptr<teststore::Db> db_;
  std::unique_ptr<Admin> admin_;
  std::unique_ptr<Store> st_;
  int64_t game_ = 0;
};

ScoreSubmission every(const std::string& user, double score) { return {1, user, user, score, KeepRule::Every, 5}; }

TEST_F(ReconnectTest, ACallWhoseBackendIsTerminatedBeforeItCommitsRunsAgainOnce) {
  open(db_->location);
  const std::string g = std::to_string(game_);
  const int64_t ticket = st_->issue_ticket(game_, "cy", 1, 7, 1000);
  RunSubmission run;
  run.table = 1;
  run.user_key = run.user_name = "cy";
  run.score = 10;
  run.ticket = ticket;
  run.frames = 600;
  run.readable = true;
  run.replay = "hookpop-replay 1\n";
  run.at = 1060;
  run.owner = "server-a";
  run.lease_until = 1090;
  struct Case {
    const char* name;
    std::string hold;  // taken by another session, in a transaction, so the call waits on it
    std::function<void()> call;
    std::string count;  // rows the call made: exactly one
  } cases[] = {
      {"a submission", "SELECT pg_advisory_xact_lock(hashtextextended('score:" + g + ":1:ann', 0))",
       [&] { EXPECT_TRUE(st_->submit_score(game_, every("ann", 10), true)); },
       "SELECT COUNT(*) FROM scores WHERE user_key = 'ann'"},
      {"a sign-up", "SELECT pg_advisory_xact_lock(hashtextextended('name:bea', 0))",
       [&] {
         EXPECT_TRUE(st_->create_account({"Bea", "bea", "hash", {}, 1}));
       },
       "SELECT COUNT(*) FROM users WHERE name_key = 'bea'"},
      {"a run redeeming its ticket", "SELECT 1 FROM tickets WHERE id = " + std::to_string(ticket) + " FOR UPDATE",
       [&] {
         const RunAdmission a = st_->admit_run(game_, run, {});
         EXPECT_EQ(a.state, RunState::Pending) << a.reason;
       },
       "SELECT COUNT(*) FROM runs"},
      // Single statements go in a transaction of their own.
      {"a chat line", "LOCK TABLE chat IN EXCLUSIVE MODE", [&] { st_->post_chat(game_, 0, "ann", "hi", 3); },
       "SELECT COUNT(*) FROM chat"},
      {"a play counted", "SELECT 1 FROM games WHERE id = " + g + " FOR UPDATE", [&] { st_->count_play(game_); },
       "SELECT play_count FROM games WHERE id = " + g},
  };
  Admin hold(db_->location), watch(db_->location);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold.one("BEGIN");
    hold.one(c.hold);
    std::string error;
    std::thread t([&] {
      try {
        c.call();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    terminate(watch, blocked_backend(watch));
    hold.one("COMMIT");  // the call, run again, goes through now
    t.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(admin_->count(c.count), 1);
  }
}

TEST_F(ReconnectTest, ACommitTerminatedBeforeItIsDoneRunsAgainOnce) {
  open(db_->location);
  // A check at commit that waits on a lock the test holds: the backend is
  // terminated while its COMMIT runs, so the store asks whether it committed.
  admin_->one(
      "CREATE FUNCTION hold_commit() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM pg_advisory_lock(4242); PERFORM pg_advisory_unlock(4242); RETURN NULL; END $$");
  admin_->one(
      "CREATE CONSTRAINT TRIGGER hold_commit AFTER INSERT ON scores DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION hold_commit()");
  Admin hold(db_->location), watch(db_->location);
  hold.one("SELECT pg_advisory_lock(4242)");
  bool ok = false;
  std::string error;
  std::thread t([&] {
    try {
      ok = st_->submit_score(game_, every("ann", 10), true);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  terminate(watch, blocked_backend(watch));
  EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM scores"), 0);  // it did not commit
  hold.one("SELECT pg_advisory_unlock(4242)");
  t.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM scores"), 1);
}

TEST_F(ReconnectTest, ACommitWhoseAnswerIsLostIsNotMadeTwice) {
  std::string host = db_->location.substr(db_->location.find("?host=") + 6);
  CuttingProxy proxy(host);
  std::string url = db_->location.substr(0, db_->location.find("?host=")) + "?host=" + proxy.dir();
  open(url);
  const std::string g = std::to_string(game_);
  // A submission that waits inside its transaction on the user's lock, held
  // here, while `arm` arms the proxy; then the lock goes. Its answer, or
  // what it threw.
  auto held_submission = [&](const std::string& user, double score, const std::function<void()>& arm) {
    Admin hold(db_->location), watch(db_->location);
    hold.one("BEGIN");
    hold.one("SELECT pg_advisory_xact_lock(hashtextextended('score:" + g + ":1:" + user + "', 0))");
    bool ok = false;
    std::string error;
    std::thread t([&] {
      try {
        ok = st_->submit_score(game_, every(user, score), true);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    blocked_backend(watch);
    arm();
    hold.one("COMMIT");
    t.join();
    return std::make_pair(ok, error);
  };
  {
    // The submission waits inside its transaction (its id known) while the
    // proxy is armed: what it sends next, its COMMIT, reaches the server, and
    // the answer never comes back. The database says the transaction
    // committed, so the store answers true without writing it again.
    const auto [ok, error] = held_submission("ann", 10, [&] { proxy.arm(); });
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM scores WHERE user_key = 'ann'"), 1);
  }
  {
    // A write sent whole in one round trip whose answer is lost: whether it
    // committed cannot be told, so the call fails and is not made again.
    st_->games();  // a pooled connection, open before the proxy is armed
    proxy.arm();
    EXPECT_THROW(st_->post_chat(game_, 0, "ann", "hi", 3), StoreError);
    EXPECT_EQ(proxy.cuts(), 2);
    ASSERT_TRUE(until([&] { return admin_->count("SELECT COUNT(*) FROM chat") > 0; }));
    EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM chat"), 1);
    // The store goes on with fresh connections.
    st_->post_chat(game_, 0, "bea", "hello", 4);
    EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM chat"), 2);
  }
  {
    // A submission to a table whose order the store has seen goes whole in
    // one round trip, its COMMIT with it; its answer lost, the database says
    // it committed, and the store reads whether the row went in.
    const auto [ok, error] = held_submission("cy", 30, [&] { proxy.arm_answers(); });
    EXPECT_EQ(proxy.cuts(), 3);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(admin_->count("SELECT COUNT(*) FROM scores WHERE user_key = 'cy'"), 1);
  }
}

}  // namespace
