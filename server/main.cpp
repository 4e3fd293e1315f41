// tarvexd: the game service and its admin commands.
//   tarvexd serve --listen 127.0.0.1:8080 --db tarvexd.db
//   tarvexd game create NAME [--token T]      (prints the game's token)
//   tarvexd table create TOKEN ID [--order desc|asc]
//   tarvexd table show TOKEN ID verified|all
//   tarvexd run list TOKEN ID [--limit N]
//   ...see `tarvexd --help`.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "server/admin.h"
#include "server/security.h"
#include "server/service.h"
#include "server/store/open.h"

namespace {

// Turns one command line into either a running service or a single admin action on the store. main
// binds the options to locals and Config fields, parses them, checks the database location and
// then branches. serve() takes its own copy of the Config, adds host, port and seed games, and
// runs a Service until a stop signal arrives or run() ends by itself. The other commands open the
// store directly, and the result of the admin function becomes the exit code. Config must
// therefore be complete before serve() is called, and the stop signals must be blocked before any
// thread starts.
bool split_listen(const std::string& s, std::string& host, int& port) {
  // The last colon divides host from port, so the host may hold colons itself: "::1:8080" gives
  // host "::1" and port 8080. Text without a colon, or with nothing before it such as ":8080", is
  // refused.
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = s.substr(0, colon);
  try {
    size_t used = 0;
    port = std::stoi(s.substr(colon + 1), &used);
    // stoi stops at the first character it cannot use, so used has to cover all the text after the
    // colon: "80x" gives used 2 against 3 characters and is refused. Missing digits or a number
    // too big for an int throw and end in the catch below. Port 0 passes. host and port may
    // already be overwritten when the answer is false.
    return used == s.size() - colon - 1 && port >= 0 && port <= 65535;
  } catch (const std::exception&) {
    return false;
  }
}

int serve(tarvexd::Config cfg, const std::string& listen, const std::vector<std::string>& create_games) {
  if (!split_listen(listen, cfg.host, cfg.port)) {
    std::cerr << "tarvexd: --listen is HOST:PORT\n";
    return 2;
  }
  for (const auto& g : create_games) {
    // Split at the last colon here too: "a:b:t" is the game "a:b" with the token "t", so a token
    // given this way cannot contain a colon. One bad entry ends the start with exit code 2, before
    // the service exists.
    size_t colon = g.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      std::cerr << "tarvexd: --create-game is NAME:TOKEN\n";
      return 2;
    }
    cfg.seed_games.push_back({g.substr(0, colon), g.substr(colon + 1)});
  }

  // Every thread inherits this mask, so SIGTERM and SIGINT reach only the
  // waiter below, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Has to come before the Service is built and the waiter starts, because a thread takes its mask
  // from the thread that creates it. In a thread left unblocked, the default action of SIGTERM or
  // SIGINT would end the process at once, with requests still in flight.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Idle clients cost a descriptor each and nothing else: allow as many as
  // the system lets this process have.
  rlimit files{};
  // Raises the soft limit to the hard one, which needs no privilege. If either call fails, serving
  // goes on with the limit already in place.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  try {
    tarvexd::Service service(cfg);
    // Binding comes before the waiter exists, so an exception from it reaches the catch below with
    // no thread to join.
    int port = service.bind();
    std::thread waiter([&] {
      int sig = 0;
      // sigwait takes the blocked signal off the pending set without running a handler, so stop()
      // is called as ordinary code on this thread and is not held to the few calls a signal
      // handler may make.
      sigwait(&stop_signals, &sig);
      service.stop();
    });
    std::printf("listening on %s:%d\n", cfg.host.c_str(), port);
    // run() holds this thread until the stop, and output to a pipe or file is buffered in full.
    // Without the flush, a program waiting for this line would not see it while the server runs.
    std::fflush(stdout);
    service.run();
    // run() also ends when the listener fails; wake the waiter in that case.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::fprintf(stderr, "tarvexd: stopped\n");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarvexd: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

// An installed tarvexd finds the browser build beside it, as the game finds
// its assets; none is no error (the boards are served alone).
static std::string installed_play_dir(const char* argv0) {
  std::error_code ec;
  // canonical follows symbolic links, so a link to the program still leads to the real install
  // folder: /usr/local/bin/tarvexd gives /usr/local/share/hookpop/web. If /proc cannot be read,
  // the path in argv[0] is used instead.
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0, ec);
  std::filesystem::path dir = exe.parent_path().parent_path() / "share" / "hookpop" / "web";
  // The overload with ec answers false on an error and does not throw, so a folder that cannot be
  // read gives the empty string, just as a missing one does.
  return std::filesystem::is_regular_file(dir / "index.html", ec) ? dir.string() : std::string();
}

int main(int argc, char** argv) {
  tarvexd::Config cfg;
  CLI::App app{"tarvexd: the Tarvex game service"};
  app.require_subcommand(1);
  // Lets an option unknown to a subcommand be matched by its parent, so --db works after the
  // subcommand as well as before it. Subcommands take this setting when they are created, so it
  // has to be set before the first add_subcommand.
  app.fallthrough();
  std::string db = "tarvexd.db";
  // capture_default_str records the value the variable has at this moment for --help, so db needs
  // its default before this line. The same goes for the options below that use it.
  app.add_option(
         "--db", db,
         "a SQLite database file (a path), or a PostgreSQL database as a postgres://... or postgresql://... URL")
      ->capture_default_str();

  auto* serve_cmd = app.add_subcommand("serve", "answer the service's HTTP endpoints");
  std::string listen = "127.0.0.1:8080";
  std::vector<std::string> create_games;
  serve_cmd->add_option("--listen", listen, "HOST:PORT; port 0 picks a free port")->capture_default_str();
  serve_cmd->add_option("--create-game", create_games, "NAME:TOKEN, a game to make sure of before serving");
  serve_cmd->add_option("--client-version", cfg.client_version, "version text the version check answers")
      ->capture_default_str();
  // The option writes straight into cfg during parsing. A value outside the range is a parse
  // error, so main returns 2 and serve() is not reached.
  serve_cmd->add_option("--table-limit", cfg.table_limit, "records per table reply")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  serve_cmd->add_option("--threads", cfg.io_threads, "network threads (0: one per core it may run on)")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  serve_cmd->add_option("--write-threads", cfg.write_threads, "threads for requests that wait for a write (0: 128)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  serve_cmd->add_option("--workers", cfg.worker_threads, "threads for password hashing (0: half the hardware threads)")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  serve_cmd->add_option("--keep-alive-timeout", cfg.keep_alive_timeout_s, "seconds an idle connection is kept")
      ->check(CLI::Range(1, 300))
      ->capture_default_str();
  serve_cmd
      ->add_option("--request-timeout", cfg.request_timeout_s,
                   "seconds a request may take to arrive, headers and body together")
      ->check(CLI::Range(1, 300))
      ->capture_default_str();
  serve_cmd->add_option("--max-connections", cfg.max_connections, "open connections in all")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  serve_cmd
      ->add_option("--max-connections-per-address", cfg.max_connections_per_address,
                   "open connections per client address (0: no cap)")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  serve_cmd->add_option("--trusted-proxy", cfg.trusted_proxies,
                        "address of a reverse proxy whose X-Forwarded-For names the client (repeatable)");
  // CLI::Range takes its type from both bounds, which must agree, so they are spelled as size_t.
  // The upper bound is 64 << 20, or 67108864 bytes.
  serve_cmd->add_option("--max-body", cfg.max_body_bytes, "largest request body in bytes, in any encoding")
      ->check(CLI::Range(size_t{1024}, size_t{64} << 20))
      ->capture_default_str();
  serve_cmd
      ->add_option("--db-connections", cfg.db_readers,
                   "read connections (SQLite; 0: twice the cores) or pooled connections (PostgreSQL; 0: 20)")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  serve_cmd
      ->add_option("--db-idle-timeout", cfg.db_idle_seconds,
                   "PostgreSQL: seconds before an idle pooled connection is closed (0: never)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  serve_cmd
      ->add_option("--db-wait", cfg.db_wait_ms,
                   "PostgreSQL: milliseconds a request waits for a connection of a full pool")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  // The flag states the exception while Config holds the positive setting, so it lands in a local
  // and is inverted into cfg.db_prepare after parsing. sync_normal below works the same way for
  // cfg.sync_full.
  bool db_no_prepare = false;
  serve_cmd->add_flag("--db-no-prepare", db_no_prepare,
                      "PostgreSQL: send statements whole, for a pooler in transaction mode (PgBouncer)");
  serve_cmd->add_option("--db-listen", cfg.db_listen,
                        "PostgreSQL: URL to LISTEN on for other servers' writes, when --db is a pooler in "
                        "transaction mode ('-': none; table reads then always query)");
  bool sync_normal = false;
  serve_cmd->add_flag("--sync-normal", sync_normal,
                      "fsync at checkpoints only (faster; a power cut may lose the latest writes)");
  serve_cmd
      ->add_option("--write-rate-per-token", cfg.write_rate_per_token, "writes a second per game token (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  serve_cmd->add_option("--write-burst-per-token", cfg.write_burst_per_token, "writes in a burst per game token")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  serve_cmd
      ->add_option("--write-rate-per-address", cfg.write_rate_per_address,
                   "writes a second per client address (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  serve_cmd->add_option("--write-burst-per-address", cfg.write_burst_per_address, "writes in a burst per address")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  serve_cmd->add_option("--keep-every-days", cfg.retention_every_days, "prune type-1 rows older than this (0: keep)")
      ->check(CLI::NonNegativeNumber);
  serve_cmd->add_option("--keep-every-rows", cfg.retention_every_max, "type-1 rows kept per table, the best (0: all)");
  serve_cmd->add_option("--keep-chat-days", cfg.retention_chat_days, "prune chat lines older than this (0: keep)")
      ->check(CLI::NonNegativeNumber);
  serve_cmd->add_option("--keep-chat-lines", cfg.retention_chat_max, "chat lines kept per room, the newest (0: all)");
  serve_cmd->add_option("--play-dir", cfg.play_dir,
                        "the browser build's folder, served at /play/ (default: share/hookpop/web beside the program)");
  serve_cmd->add_option("--access-log", cfg.access_log, "append a line per request to this file ('-': standard error)");
  serve_cmd->add_option("--pwhash-ops", cfg.pwhash_ops, "argon2id passes (0: interactive)");
  serve_cmd->add_option("--pwhash-mem", cfg.pwhash_mem, "argon2id memory in bytes (0: interactive)");
  serve_cmd->add_option("--hashes-per-address", cfg.hashes_per_address, "password checks in flight per client address")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  serve_cmd
      ->add_option("--signups-per-hour", cfg.signups_per_address_hour,
                   "sign-ups per client address an hour (0: no limit)")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();

  // The lower bound is -1, not 0, because the two mean different things here: 0 picks a count from
  // the cores, -1 takes no runs at all.
  serve_cmd
      ->add_option(
          "--verify-threads", cfg.verify_threads,
          "threads re-playing submitted runs, at idle priority (0: the cores it may use but one; -1: take no runs)")
      ->check(CLI::Range(-1, 1024))
      ->capture_default_str();
  // Stored through a callback because Config keeps a bool, not the word. IsMember admits only the
  // two words, so anything but "idle" means "low". Without the option the callback does not run
  // and cfg.verify_idle keeps its own default.
  serve_cmd
      ->add_option_function<std::string>(
          "--verify-priority", [&](const std::string& v) { cfg.verify_idle = v == "idle"; },
          "idle: verifying threads take only CPU time nothing else wants; low: nice 10, a share other work on the "
          "machine cannot take away (default: idle)")
      ->check(CLI::IsMember({"idle", "low"}));
  serve_cmd->add_option("--verify-queue", cfg.verify_queue, "runs waiting to be played; past it a run is answered busy")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  serve_cmd
      ->add_option("--verify-lease", cfg.verify_lease_s,
                   "seconds after which a run left pending by a stopped server is played again")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  serve_cmd->add_option("--verify-max-frames", cfg.verify_max_frames, "frames one run may take to play")
      ->check(CLI::Range(1L, 100000000L))
      ->capture_default_str();
  serve_cmd->add_option("--verify-max-cpu", cfg.verify_max_cpu_s, "CPU seconds one run may take to play")
      ->check(CLI::Range(0.01, 600.0))
      ->capture_default_str();
  serve_cmd
      ->add_option("--run-pace", cfg.run_pace,
                   "a run arrives no sooner than its frames at 60/s times this (0: played faster than real time)")
      ->check(CLI::Range(0.0, 10.0))
      ->capture_default_str();
  serve_cmd->add_option("--rules-assets", cfg.rules_assets, "the game's generated sprites (the catalogue is read)");
  serve_cmd->add_option("--rules-scenes", cfg.rules_scenes, "the game's scene files");

  auto* game = app.add_subcommand("game", "games and their tokens");
  game->require_subcommand(1);
  auto* game_create = game->add_subcommand("create", "create a game and print its token");
  // token is bound by several subcommands at once. This works because only one of them is accepted
  // per command line, so only one writes it; the same holds for id below.
  std::string name, token;
  game_create->add_option("NAME", name)->required();
  game_create->add_option("--token", token, "register this token instead of a new one");
  auto* game_list = game->add_subcommand("list", "list the games");

  auto* table = app.add_subcommand("table", "high-score tables");
  table->require_subcommand(1);
  auto* table_create = table->add_subcommand("create", "create a table");
  // id stays text and is handed to the admin functions as typed. Achievements and statistics bind
  // it too, and their IDs are not described as 1 to 9, so a range check belongs to a single option
  // and not to the variable.
  std::string id, order = "desc";
  table_create->add_option("TOKEN", token)->required();
  table_create->add_option("ID", id, "1 to 9")->required();
  table_create->add_option("--order", order, "desc: highest first; asc: lowest first")->capture_default_str();
  auto* table_list = table->add_subcommand("list", "list a game's tables");
  table_list->add_option("TOKEN", token)->required();
  auto* table_show = table->add_subcommand("show", "list verified scores only, or every score (the default)");
  std::string show;
  table_show->add_option("TOKEN", token)->required();
  table_show->add_option("ID", id, "1 to 9")->required();
  table_show->add_option("WHAT", show, "verified or all")->required();

  auto* run = app.add_subcommand("run", "submitted runs and their verification");
  run->require_subcommand(1);
  auto* run_list = run->add_subcommand("list", "the newest runs of a table: state, and why one was refused");
  size_t run_limit = 50;
  run_list->add_option("TOKEN", token)->required();
  run_list->add_option("ID", id, "1 to 9")->required();
  run_list->add_option("--limit", run_limit, "runs shown")->capture_default_str();

  auto* ach = app.add_subcommand("achievement", "achievements");
  ach->require_subcommand(1);
  auto* ach_add = ach->add_subcommand("add", "add or retitle an achievement");
  std::string title;
  ach_add->add_option("TOKEN", token)->required();
  ach_add->add_option("ID", id)->required();
  ach_add->add_option("TITLE", title)->required();
  auto* ach_list = ach->add_subcommand("list", "list a game's achievements");
  ach_list->add_option("TOKEN", token)->required();

  auto* avatar = app.add_subcommand("avatar", "user pictures");
  avatar->require_subcommand(1);
  auto* avatar_set = avatar->add_subcommand("set", "set a user's picture from a PNG file");
  std::string user, file;
  avatar_set->add_option("USER", user)->required();
  avatar_set->add_option("FILE", file)->required();

  auto* stats = app.add_subcommand("stats", "custom statistics");
  stats->require_subcommand(1);
  auto* stats_set = stats->add_subcommand("set", "set a custom statistic");
  std::string value;
  stats_set->add_option("TOKEN", token)->required();
  stats_set->add_option("ID", id)->required();
  stats_set->add_option("VALUE", value)->required();
  auto* stats_list = stats->add_subcommand("list", "list a game's statistics");
  stats_list->add_option("TOKEN", token)->required();

  auto* backup = app.add_subcommand("backup", "a consistent copy of the SQLite database while it serves");
  std::string backup_path;
  backup->add_option("PATH", backup_path, "the copy; must not exist")->required();

  // Exit codes: 2 for a bad command line, 1 for a failure, 0 for success.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help also arrives here as a ParseError. exit() prints the help or the error message and
    // returns 0 for help, which is kept; the library's various error codes are all folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // An empty answer means the location is accepted. The check stands before the branch, so a bad
  // --db gives exit code 2 for serve and for the admin commands alike.
  if (std::string why = tarvexd::store::check_location(db); !why.empty()) {
    std::cerr << "tarvexd: --db " << db << ": " << why << "\n";
    return 2;
  }
  cfg.db_path = db;
  // A folder given with --play-dir wins; the installed one is looked for only when none was given,
  // and only for serve, since the admin commands do not use it.
  if (serve_cmd->parsed() && cfg.play_dir.empty()) cfg.play_dir = installed_play_dir(argv[0]);
  cfg.sync_full = !sync_normal;
  cfg.db_prepare = !db_no_prepare;

  // Leaves before the block below, so the store opened there belongs to admin commands alone.
  // serve() catches its own exceptions.
  if (serve_cmd->parsed()) return serve(cfg, listen, create_games);

  try {
    tarvexd::init_crypto();
    tarvexd::store::OpenOptions o(true, 1);
    o.listen_url = "-";  // an admin command keeps no replies
    // A store that cannot be opened throws to the catch at the end, which prints the reason and
    // returns 1.
    auto st = tarvexd::store::open_store(db, o);
    auto& out = std::cout;
    auto& err = std::cerr;
    namespace a = tarvexd::admin;
    // From here the first parsed subcommand decides, and the function's result is the exit code.
    // The tests name the inner commands such as game_create, because the outer ones only group
    // them.
    if (game_create->parsed()) return a::game_create(*st, name, token, out, err);
    if (game_list->parsed()) return a::game_list(*st, out);
    if (table_create->parsed()) return a::table_create(*st, token, id, order, out, err);
    if (table_list->parsed()) return a::table_list(*st, token, out, err);
    if (table_show->parsed()) return a::table_verified(*st, token, id, show, out, err);
    if (run_list->parsed()) return a::run_list(*st, token, id, run_limit, out, err);
    if (ach_add->parsed()) return a::achievement_add(*st, token, id, title, out, err);
    if (ach_list->parsed()) return a::achievement_list(*st, token, out, err);
    if (avatar_set->parsed()) return a::avatar_set(*st, user, file, out, err);
    if (stats_set->parsed()) return a::stats_set(*st, token, id, value, out, err);
    if (stats_list->parsed()) return a::stats_list(*st, token, out, err);
    if (backup->parsed()) {
      // An existing file is refused before the store is asked for anything, so a backup already at
      // that path is not written over.
      if (std::filesystem::exists(backup_path)) {
        err << "tarvexd: " << backup_path << " exists; a backup goes to a new file\n";
        return 1;
      }
      // The success line follows the call, so a backup that throws prints only the error and ends
      // with 1.
      st->backup(backup_path);
      out << "backed up to " << backup_path << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "tarvexd: " << e.what() << "\n";
    return 1;
  }
  // Reached only if no branch above matched. The parser demands a subcommand at each level, so a
  // new command without its own branch would end here.
  return 2;
}
