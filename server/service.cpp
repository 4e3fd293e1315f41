/*
 * Builds one server process out of its store, limits, reply cache, verifier pool and HTTP routes,
 * and takes it down again in order. Impl's constructor opens the store and wires the parts into
 * `services`, which the protocol routes work from; Service's constructor then seeds the games,
 * installs the routes, creates the server and starts the upkeep thread. While requests run through
 * the handlers, upkeep prunes, saves the limits and records the write health that /healthz
 * reports. Shutdown takes the server first, then the pool, then upkeep.
 */
#include "server/service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/datetime.h"
#include "server/http/router.h"
#include "server/http/routes.h"
#include "server/http/server.h"
#include "server/ops/access_log.h"
#include "server/ops/health.h"
#include "server/ops/metrics.h"
#include "server/ops/rate_limit.h"
#include "server/protocol/context.h"
#include "server/protocol/login_guard.h"
#include "server/protocol/reply_cache.h"
#include "server/security.h"
#include "server/store/open.h"
#include "server/verify/pool.h"
#include "server/verify/verifier.h"
#include "server/web/boards.h"
#include "server/web/play.h"

namespace tarvexd {

bool ensure_game(store::Store& st, const std::string& name, const std::string& token, std::string* error) {
  if (!Security::is_game_token(token)) {
    if (error) *error = "a token is t_ and 13 lowercase hexadecimal digits";
    return false;
  }
  std::string digest = Security::digest(token);
  // The token alone decides: a game already stored under another name counts as present, and
  // `name` is not compared.
  if (st.game_by_token(digest)) return true;
  if (st.create_game(name, digest, now_seconds())) return true;
  // Another server on the same database may have made it just now.
  if (st.game_by_token(digest)) return true;
  if (error) *error = "the game name '" + name + "' is taken by another token";
  return false;
}

// Declaration order matters: members are built from top to bottom and destroyed in reverse.
// `services` follows the parts it points to, `runs` follows the store and verifier it uses, and
// `server` follows its router.
struct Service::Impl {
  Config cfg;
  std::unique_ptr<store::Store> st;
  Security security;
  protocol::GameCache games;
  protocol::LoginGuard guard;
  ops::RateLimiter limiter;
  protocol::TableVersions versions;
  protocol::ReplyCache replies{versions};
  ops::WriteHealth health;
  protocol::Services services;
  std::unique_ptr<verify::Verifier> verifier;
  std::unique_ptr<verify::Pool> runs;
  ops::Metrics metrics;
  ops::AccessLog access_log;
  http::Router router;
  std::unique_ptr<http::Server> server;

  // Saves the limits' state every few seconds and prunes by the retention
  // settings every minute, off the request path.
  std::thread upkeep;
  std::mutex upkeep_m;
  std::condition_variable upkeep_cv;
  bool upkeep_stop = false;

  explicit Impl(Config c)
      : cfg(std::move(c)),
        st(open_store(cfg)),
        security(cfg),
        guard(cfg),
        limiter({cfg.write_rate_per_token, cfg.write_burst_per_token},
                {cfg.write_rate_per_address, cfg.write_burst_per_address}),
        services{*st, cfg, security, &games, &guard, &limiter, nullptr, &health},
        access_log(cfg.access_log) {
    // On SQLite this process makes every change to the boards, so it knows
    // when a kept reply is stale. Other servers on a shared database change
    // them too: replies are kept only while their changes are heard of.
    if (!store::is_postgres_url(cfg.db_path)) {
      services.replies = &replies;
    } else {
      // Off before the watch is set up, so that a live(true) arriving during watch_boards() is not
      // undone afterwards.
      replies.set_live(false);
      store::Store::BoardWatch w;
      w.changed = [this](int64_t game, int table) {
        // Game 0 names no single table, so the versions of all tables move.
        if (game == 0)
          versions.bump_all();
        else
          versions.bump(game, table);
      };
      w.live = [this](bool live) { replies.set_live(live); };
      if (st->watch_boards(std::move(w))) services.replies = &replies;
    }
    // A store every server shares holds the limits itself: one budget for
    // the fleet. Otherwise they live here, saved and read back.
    if (st->holds_limits()) {
      guard.share(st.get());
      limiter.share(st.get());
    } else {
      // Both get the whole list, since save_limits() writes the states of guard and limiter
      // together.
      auto saved = st->load_limits();
      guard.load(saved);
      limiter.load(saved);
    }
    start_verifying();
  }

  // A negative verify_threads turns verifying off, 0 takes the default number and a positive one
  // is used as it is. After an early return services.runs stays unset, and start_run() and
  // submit_run() answer 404.
  void start_verifying() {
    if (cfg.verify_threads < 0) return;
    verify::RulesData data = verify::default_rules_data();
    if (!cfg.rules_assets.empty()) data.assets = cfg.rules_assets;
    if (!cfg.rules_scenes.empty()) data.scenes = cfg.rules_scenes;
    verify::Budget budget;
    budget.max_frames = cfg.verify_max_frames;
    budget.max_cpu_seconds = cfg.verify_max_cpu_s;
    try {
      verifier = std::make_unique<verify::Verifier>(data, budget);
    } catch (const std::exception& e) {
      // Scores are still taken; only runs are not, until the rules are there.
      std::fprintf(stderr, "tarvexd: runs are not verified: %s\n", e.what());
      return;
    }
    verify::PoolOptions o;
    o.threads = cfg.verify_threads > 0 ? cfg.verify_threads : verify::default_threads();
    o.queue = cfg.verify_queue;
    o.lease_seconds = cfg.verify_lease_s;
    o.sweep_millis = cfg.verify_sweep_ms;
    o.priority = cfg.verify_idle ? verify::Priority::idle : verify::Priority::low;
    // The pool works on the store and verifier by reference, so both must outlive it. Its callback
    // makes the kept reply of the named table stale.
    runs = std::make_unique<verify::Pool>(*st, *verifier, o,
                                          [this](int64_t game, int table) { versions.bump(game, table); });
    services.runs = runs.get();
  }

  ~Impl() {
    // No news may reach the reply cache once it is gone.
    if (st) st->watch_boards({});
  }

  // Runs on the upkeep thread, and once more in stop_upkeep() after that thread is joined, so two
  // saves do not overlap. A failure is noted in `health` and thrown on for the caller to log.
  void save_limits() {
    auto states = guard.save();
    // Seconds with their fraction: 1500 ms becomes 1.5, where integer division would give 1.
    auto rates = limiter.save(static_cast<double>(now_millis()) / 1000);
    states.insert(states.end(), rates.begin(), rates.end());
    // A row that changes every time: this write is also the health probe,
    // so health follows the write path even while no request writes.
    states.push_back({"health:probe", static_cast<double>(now_millis()), now_seconds()});
    // A state older than the longest login wait or a day is of no use.
    try {
      st->save_limits(states, now_seconds() - std::max<int64_t>(86400, cfg.login_max_delay_s));
    } catch (const std::exception& e) {
      health.failed(e.what());
      throw;
    }
    health.succeeded();
  }

  // A day setting of zero or less leaves its cut-off at the default. Thirty days give now -
  // 2592000; the int64_t factor matters because a 32-bit product would overflow from 24856 days
  // on.
  store::Retention retention(int64_t now) const {
    store::Retention r;
    if (cfg.retention_every_days > 0) r.every_before = now - int64_t{cfg.retention_every_days} * 86400;
    r.every_max = cfg.retention_every_max;
    if (cfg.retention_chat_days > 0) r.chat_before = now - int64_t{cfg.retention_chat_days} * 86400;
    r.chat_max = cfg.retention_chat_max;
    return r;
  }

  void upkeep_loop() {
    const bool prunes = cfg.retention_every_days > 0 || cfg.retention_every_max > 0 || cfg.retention_chat_days > 0 ||
                        cfg.retention_chat_max > 0;
    // Due at once, so the first pass prunes. The steady clock keeps the interval right when the
    // wall clock is set.
    auto next_prune = std::chrono::steady_clock::now();
    std::unique_lock l(upkeep_m);
    while (!upkeep_stop) {
      // The work runs unlocked, so stop_upkeep() can set the flag while a slow write is under way.
      l.unlock();
      try {
        if (prunes && std::chrono::steady_clock::now() >= next_prune) {
          st->prune(retention(now_seconds()));
          // Only after the prune: with an earlier bump, a reply read while it ran could be kept
          // under the new version and go on showing removed rows.
          versions.bump_all();
          // Moved only when nothing threw, so a failed prune is tried again on the next pass,
          // after the five-second wait.
          next_prune = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        }
        save_limits();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvexd: upkeep failed: %s\n", e.what());
      }
      l.lock();
      // The predicate is tested before waiting too, so a stop requested during the work is seen
      // without a notification.
      upkeep_cv.wait_for(l, std::chrono::seconds(5), [&] { return upkeep_stop; });
    }
  }

  void stop_upkeep() {
    // Not joinable when the thread was not started or has been joined already.
    if (!upkeep.joinable()) return;
    {
      std::lock_guard l(upkeep_m);
      upkeep_stop = true;
    }
    upkeep_cv.notify_all();
    upkeep.join();
    try {
      // Picks up what changed since the last pass; ~Service has ended the server by now, so no
      // request alters the limits any more.
      save_limits();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvexd: saving the limits failed: %s\n", e.what());
    }
  }

  // The public answer says only ok or not ok; the cause goes to the log.
  http::Response healthz() {
    http::Response r;
    bool ok = health.ok();
    // The store is asked only while the recorded health is good, so a known write failure answers
    // 503 without this check.
    if (ok) try {
        st->check();
      } catch (const std::exception& e) {
        health.failed(e.what());
        ok = false;
      }
    r.status = ok ? 200 : 503;
    r.body = ok ? "ok\n" : "not ok\n";
    return r;
  }

  http::Response metrics_page() {
    http::Response r;
    r.content_type = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics.render(st->metrics(), server->counters(), limiter.refused());
    // Without a pool the run series are left out altogether, not reported as zero.
    if (runs) {
      // What this server's verifier pool decided, and what it turned away.
      verify::PoolCounts c = runs->counts();
      r.body +=
          "# HELP tarvexd_runs_total Runs this server played again, by outcome.\n"
          "# TYPE tarvexd_runs_total counter\n";
      r.body += "tarvexd_runs_total{state=\"verified\"} " + std::to_string(c.verified) + "\n";
      r.body += "tarvexd_runs_total{state=\"refused\"} " + std::to_string(c.refused) + "\n";
      r.body += "tarvexd_runs_total{state=\"unverifiable\"} " + std::to_string(c.unverifiable) + "\n";
      r.body += "tarvexd_runs_total{state=\"lease_lost\"} " + std::to_string(c.lost_leases) + "\n";
      r.body += "# TYPE tarvexd_runs_busy_total counter\ntarvexd_runs_busy_total " + std::to_string(c.busy) + "\n";
      r.body += "# TYPE tarvexd_runs_queued gauge\ntarvexd_runs_queued " + std::to_string(c.queued) + "\n";
    }
    return r;
  }

  // Static because the initialiser list calls it when only cfg has been built.
  static std::unique_ptr<store::Store> open_store(const Config& cfg) {
    store::OpenOptions o(cfg.sync_full, cfg.db_readers);
    o.idle_seconds = cfg.db_idle_seconds;
    o.wait_ms = cfg.db_wait_ms;
    o.prepare = cfg.db_prepare;
    o.listen_url = cfg.db_listen;
    o.serving = true;
    return store::open_store(cfg.db_path, o);
  }

  static http::Limits limits(const Config& c) {
    http::Limits l;
    l.max_body = c.max_body_bytes;
    l.request_timeout_ms = c.request_timeout_s * 1000;
    l.idle_timeout_ms = c.keep_alive_timeout_s * 1000;
    l.write_timeout_ms = c.write_timeout_s * 1000;
    l.max_connections = c.max_connections;
    l.max_connections_per_address = c.max_connections_per_address;
    // Capped before the cast, so that a large size_t still fits the int: 5000000000 becomes
    // 1073741824.
    l.max_requests_per_connection = static_cast<int>(std::min<size_t>(c.keep_alive_max_count, 1 << 30));
    l.io_threads = c.io_threads;
    l.worker_threads = c.worker_threads;
    l.blocking_threads = c.write_threads;
    l.scan_threads = c.scan_threads;
    l.listen_backlog = c.listen_backlog;
    l.trusted_proxies = c.trusted_proxies;
    return l;
  }
};

Service::Service(Config cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {
  for (const auto& g : impl_->cfg.seed_games) {
    std::string err;
    if (!ensure_game(*impl_->st, g.name, g.token, &err)) throw std::runtime_error(err);
  }
  http::install_protocol_routes(impl_->router, impl_->services);
  // The handlers keep this raw pointer. Impl stays at one heap address, and ~Service ends the
  // server before freeing it.
  Impl* m = impl_.get();
  http::Route health;
  health.handle = [m](const http::Request&) { return m->healthz(); };
  impl_->router.exact(http::Method::Get, "/healthz", std::move(health));
  http::Route metrics;
  metrics.handle = [m](const http::Request&) { return m->metrics_page(); };
  impl_->router.exact(http::Method::Get, "/metrics", std::move(metrics));
  bool with_game = false;
  if (!impl_->cfg.play_dir.empty()) {
    std::string err;
    // Tried before the board routes, which are told whether there is a game page. A failure here
    // is logged and does not stop the service.
    with_game = web::install_play_routes(impl_->router, impl_->cfg.play_dir, &err);
    if (!with_game) std::fprintf(stderr, "tarvexd: %s; serving no game page\n", err.c_str());
  }
  web::install_board_routes(impl_->router, *impl_->st, impl_->cfg.table_limit, with_game);
  impl_->server = std::make_unique<http::Server>(impl_->router, Impl::limits(impl_->cfg));
  impl_->server->observe([m](const http::Request& req, int status, size_t bytes, double seconds) {
    // A client asks the same path over and over: its label is remembered per thread.
    thread_local std::string last_path, endpoint;
    // An empty label marks a thread's first call, where an empty path would otherwise match
    // last_path and go unlabelled.
    if (endpoint.empty() || req.path != last_path) {
      endpoint = ops::endpoint_label(req.path);
      last_path = req.path;
    }
    m->metrics.observe(endpoint, status, seconds);
    if (m->access_log.on())
      m->access_log.write(req.peer,
                          req.method == http::Method::Get    ? "GET"
                          : req.method == http::Method::Post ? "POST"
                                                             : "OTHER",
                          req.path, endpoint, status, bytes, seconds);
  });
  // Started last: if a later step threw, ~Service would not run, and destroying a joinable
  // std::thread terminates the process.
  impl_->upkeep = std::thread([m] { m->upkeep_loop(); });
}

// The server goes first, so that no handler is still using the pool when it is destroyed. Upkeep
// goes last, so its final save includes the limits as the last requests left them.
Service::~Service() {
  if (!impl_) return;
  impl_->server.reset();  // stops it and finishes what it has queued
  impl_->services.runs = nullptr;
  impl_->runs.reset();  // runs still queued stay pending and are taken up at the next start
  impl_->stop_upkeep();
}

int Service::bind() { return impl_->server->bind(impl_->cfg.host, impl_->cfg.port); }

void Service::run() { impl_->server->run(); }

void Service::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
}

// Already holds the protocol, health, metrics and board routes. This reference and those from
// store() and config() point into Impl and must not outlive the Service.
http::Router& Service::router() { return impl_->router; }
http::ServerCounters Service::counters() const { return impl_->server->counters(); }
store::Store& Service::store() { return *impl_->st; }
const Config& Service::config() const { return impl_->cfg; }

}  // namespace tarvexd
