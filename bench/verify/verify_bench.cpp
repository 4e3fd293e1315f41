// What verifying runs costs, on runs the game itself plays: a real ten-minute
// endless run (the autoplay bot at a person's pace, 36,000 frames alive, in
// tests/server/data) and the longest of a scripted player's short runs:
//  - Verify_one/0 (short) and /1 (ten minutes): one run on one thread, its
//    thread's CPU time, beside Replay_process: `hookpop --headless
//    --no-service --replay` of the same run (a process of its own: start-up
//    and loading included);
//  - Verify_threads/N: ten-minute runs verified a second on N threads;
//  - Latency: ten-minute runs arriving at 10 a second into the pool (3
//    threads, as on 4 cores, a SQLite store), p50/p99 from queueing to the
//    stored outcome;
//  - Plain: score submissions and table reads through the protocol handlers,
//    alone and beside four threads verifying at full load, at the pool's
//    priority. bench_verify_load measures the same against a real server.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/config.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/login_guard.h"
#include "server/run_fixture.h"
#include "server/security.h"
#include "server/store/open.h"
#include "server/verify/pool.h"
#include "server/verify/verifier.h"

#include <mutex>
#include <unordered_map>

namespace {

using namespace tarvexd;
using clk = std::chrono::steady_clock;

const verify::Verifier& verifier() {
  static verify::Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"});
  return v;
}

struct Long {
  runfix::Run run;
  uint64_t seed;
};

const Long& longest() {
  static Long best = [] {
    Long b{{}, 0};
    for (int style = 0; style < 24; ++style) {
      const uint64_t seed = 1000 + style;
      auto r = runfix::play_endless(7, seed, "Bench", style);
      if (r && r->frames > b.run.frames) b = {*r, seed};
    }
    std::fprintf(stderr, "longest scripted run: %ld frames, %g coins\n", b.run.frames, b.run.coins);
    return b;
  }();
  return best;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The ten-minute run: ticket 7 of "Bench", seed 1007.
const Long& ten_minutes() {
  static Long run = [] {
    const std::string dir = std::string(HOOKPOP_SOURCE_DIR) + "/tests/server/data/";
    Long l{{read_text(dir + "endless_ten_minutes.replay"), std::stod(read_text(dir + "endless_ten_minutes.coins")), 0},
           1007};
    std::string err;
    verify::read_run(l.run.replay, l.run.frames, err);
    return l;
  }();
  return run;
}

const Long& run_of(int64_t which) { return which ? ten_minutes() : longest(); }

verify::Claim claim(int64_t which = 1) {
  const Long& l = run_of(which);
  return {l.run.replay, "bench", 7, l.seed, l.run.coins};
}

void Verify_one(benchmark::State& st) {
  const Long& l = run_of(st.range(0));
  const verify::Claim c = claim(st.range(0));
  double cpu = 0;
  for (auto _ : st) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    auto v = verifier().verify(c);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpu += static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
    if (v.state != store::RunState::Verified) st.SkipWithError(v.reason.c_str());
  }
  const double frames = static_cast<double>(l.run.frames);
  st.counters["frames"] = frames;
  st.counters["cpu_ms"] = cpu / static_cast<double>(st.iterations()) * 1e3;
  st.counters["cpu_ms_per_36000_frames"] = cpu / static_cast<double>(st.iterations()) * 36000 / frames * 1e3;
  st.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(st.iterations()) * frames / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Verify_one)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run played by the game's program, as a reference.
void Replay_process(benchmark::State& st) {
  const Long& l = run_of(st.range(0));
  const std::string file =
      std::filesystem::temp_directory_path() / ("bench_verify_" + std::to_string(st.range(0)) + ".replay");
  std::ofstream(file) << l.run.replay;
  const std::string dir = std::filesystem::temp_directory_path() / "bench_verify_data";
  std::filesystem::create_directories(dir);
  const std::string cmd = std::string(HOOKPOP_BIN) + " --headless --no-service --data-dir " + dir + " --replay " +
                          file + " > /dev/null 2>&1";
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("the replay did not play as recorded");
  st.counters["frames"] = static_cast<double>(l.run.frames);
}
BENCHMARK(Replay_process)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Ten-minute runs verified a second on n threads, for five seconds.
void Verify_threads(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const verify::Claim c = claim();
  for (auto _ : st) {
    std::atomic<long> done{0};
    const auto t0 = clk::now();
    const auto end = t0 + std::chrono::seconds(5);
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&] {
        while (clk::now() < end) {
          if (verifier().verify(c).state == store::RunState::Verified) ++done;
        }
      });
    for (auto& t : ts) t.join();
    const double secs = std::chrono::duration<double>(clk::now() - t0).count();
    st.counters["ten_minute_runs_per_s"] = static_cast<double>(done) / secs;
  }
}
BENCHMARK(Verify_threads)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct TempStore {
  std::string dir;
  std::unique_ptr<store::Store> st;
  int64_t game = 0;
  TempStore() {
    char tmpl[] = "/tmp/bench-verify-XXXXXX";
    dir = mkdtemp(tmpl);
    st = store::open_store(dir + "/t.db", {false, 8});
    game = st->create_game("hookpop", Security::digest("t_0123456789abc"), 0)->id;
  }
  ~TempStore() {
    st.reset();
    std::filesystem::remove_all(dir);
  }
};

// 100 ten-minute runs at 10 a second, each under a ticket of its own (all
// with the recorded run's seed; the replay's ticket line names each).
void Latency_at_10_per_s(benchmark::State& st) {
  TempStore ts;
  const Long& l = ten_minutes();
  const size_t line = l.run.replay.find("\nticket 7\n");
  std::vector<std::pair<int64_t, std::string>> runs;
  for (int i = 0; i < 100; ++i) {
    const int64_t t = ts.st->issue_ticket(ts.game, "bench", 1, l.seed, 0);
    std::string text = l.run.replay;
    text.replace(line, 10, "\nticket " + std::to_string(t) + "\n");
    runs.emplace_back(t, std::move(text));
  }
  std::mutex m;
  std::vector<clk::time_point> decided;
  verify::PoolOptions o;
  o.threads = static_cast<int>(st.range(0));
  verify::Pool pool(*ts.st, verifier(), o, [&](int64_t, int) {
    std::lock_guard lk(m);
    decided.push_back(clk::now());
  });
  std::vector<double> waits;
  for (auto _ : st) {
    std::vector<clk::time_point> sent;
    for (auto& [ticket, replay] : runs) {
      store::RunSubmission sub;
      sub.table = 1;
      sub.user_key = "bench";
      sub.user_name = "Bench";
      sub.score = l.run.coins;
      sub.ticket = ticket;
      sub.frames = l.run.frames;
      sub.readable = true;
      sub.replay = replay;
      sub.at = 100000;
      sub.owner = pool.owner();
      sub.lease_until = sub.at + 30;
      const auto t0 = clk::now();
      sent.push_back(t0);
      if (!pool.reserve()) st.SkipWithError("busy");
      auto a = ts.st->admit_run(ts.game, sub, {1LL << 40, 0});
      pool.queue({a.run, ts.game, 1, "bench", "Bench", sub.score, sub.ticket, a.seed, sub.replay});
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100));
    }
    for (;;) {
      {
        std::lock_guard lk(m);
        if (decided.size() >= sent.size()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Outcomes are counted in order: the n-th outcome against the n-th run
    // sent, which is what a queue served in order gives.
    for (size_t i = 0; i < sent.size(); ++i)
      waits.push_back(std::chrono::duration<double, std::milli>(decided[i] - sent[i]).count());
  }
  std::sort(waits.begin(), waits.end());
  st.counters["runs"] = static_cast<double>(waits.size());
  st.counters["p50_ms"] = waits[waits.size() / 2];
  st.counters["p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  auto verified = ts.st->runs(ts.game, 1, 1000);
  st.counters["verified"] = static_cast<double>(
      std::count_if(verified.begin(), verified.end(), [](auto& r) { return r.state == store::RunState::Verified; }));
}
BENCHMARK(Latency_at_10_per_s)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Score submissions and table reads through the protocol's handlers on two
// threads for two seconds, with `arg` threads verifying beside them.
void Plain(benchmark::State& st) {
  TempStore ts;
  Config cfg;
  Security security(cfg);
  protocol::LoginGuard guard(cfg);
  protocol::Services s{*ts.st, cfg, security, nullptr, &guard, nullptr};
  const auto* submit = protocol::find_endpoint("api_submit_highscore.php");
  const auto* read = protocol::find_endpoint("api_get_scoreboard.php");
  const verify::Claim c = claim();
  for (auto _ : st) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < st.range(0); ++i)
      load.emplace_back([&] {
        verify::run_in_background();  // as the pool's threads run
        while (!stop) verifier().verify(c);
      });
    std::atomic<long> n{0};
    const auto end = clk::now() + std::chrono::seconds(2);
    std::vector<std::thread> ts2;
    for (int t = 0; t < 2; ++t)
      ts2.emplace_back([&, t] {
        long i = 0;
        while (clk::now() < end) {
          const std::string user = "u" + std::to_string(t) + "x" + std::to_string(i % 500);
          if (++i % 2)
            protocol::handle(
                s, *submit,
                "token=t_0123456789abc&table=1&user=" + user + "&score=" + std::to_string(i) + "&type=2&checksum=guest",
                "127.0.0.1", 1000);
          else
            protocol::handle(s, *read, "token=t_0123456789abc&table=1", "127.0.0.1", 1000);
          ++n;
        }
      });
    for (auto& t : ts2) t.join();
    stop = true;
    for (auto& t : load) t.join();
    st.counters["requests_per_s"] = static_cast<double>(n) / 2;
  }
}
BENCHMARK(Plain)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
