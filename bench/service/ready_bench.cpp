// Frames after the one that called Tarvex_Init until ready against a tarvexd on 127.0.0.1 (run in
// this process), at the game's 60 frames a second. The start-up chain is six
// serial requests (version, table list, the tables, achievements, shared INI,
// statistics); the reference in the same run leaves each request to go out at
// the next frame's poll. The first request opens the connection, which takes
// it a frame more.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/engine/runtime.h"
#include "runtime/net/http.h"
#include "server/embedded.h"
#include "service/agent.h"
#include "service/settings.h"
#include "service/state.h"
#include "service/tarvex.h"

namespace {

const char* const token = "t_0123456789abc";

tarvexd::EmbeddedService& service() {
  static std::unique_ptr<tarvexd::EmbeddedService> svc = [] {
    auto dir = std::filesystem::temp_directory_path() / ("tarvex-ready-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    tarvexd::EmbeddedOptions o;
    o.db_path = (dir / "service.db").string();
    o.games = {{"hookpop", token}};
    o.pwhash_ops = 1;
    o.pwhash_mem = 8192;
    return tarvexd::start_embedded(o);
  }();
  return *svc;
}

struct Client {
  hp::Runtime rt;
  std::unique_ptr<hp::Http> http;
  explicit Client(bool drive) {
    rt.debug().set_echo(false);
    tarvex::register_service_kinds(rt.kinds());
    hp::HttpSettings hs;
    hs.drive_when_started = drive;
    http = std::make_unique<hp::Http>(rt, hp::make_curl_transport(hs));
    tarvex::reset_state();
    tarvex::set_service_url(service().base_url());
    tarvex::set_avatar_url(service().avatar_url());
    hp::SceneDef s;
    s.name = "bench";
    rt.start_scene(s);
  }
  // Frames at 60 a second until pred holds (at most 10 s); the work of the
  // frames themselves is added to busy.
  template <class P>
  long frames_until(P pred, double& busy) {
    using clock = std::chrono::steady_clock;
    // Whatever called this ran inside a frame: the next one starts a frame later.
    auto next = clock::now() + std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    long n = 0;
    while (!pred() && n < 600) {
      auto t0 = clock::now();
      rt.run_frame(false);
      busy += std::chrono::duration<double>(clock::now() - t0).count();
      ++n;
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    return n;
  }
};

// One table with a score, so that the chain fetches a table too.
void seed_table() {
  static bool done = false;
  if (done) return;
  done = true;
  Client c(true);
  double busy = 0;
  Tarvex_Init(token, hp::kind_of<tarvex::TarvexObject>());
  c.frames_until([] { return Tarvex_Status().number() == 0; }, busy);
  Tarvex_HS_Submit(1, "bench", 10, 2);
  c.frames_until([&] { return c.http->in_flight() == 0; }, busy);
}

void BM_FramesToReady(benchmark::State& st) {
  bool drive = st.range(0) != 0;
  seed_table();
  double frames = 0, busy = 0;
  for (auto _ : st) {
    Client c(drive);
    Tarvex_Init(token, hp::kind_of<tarvex::TarvexObject>());
    frames += static_cast<double>(c.frames_until([] { return Tarvex_Status().number() == 0; }, busy));
    if (Tarvex_Status().number() != 0) st.SkipWithError("the client did not become ready");
  }
  st.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  st.counters["work_ms"] = benchmark::Counter(busy * 1000, benchmark::Counter::kAvgIterations);
}

// The work on the frame thread of n requests posted at once, from the posts
// until every reply is in (frames' own work only, not the waits between
// them): with the drive, the sending moves from the next frame's poll into
// the post.
void BM_PostBurst(benchmark::State& st) {
  auto n = static_cast<int>(st.range(0));
  Client c(st.range(1) != 0);
  std::string url = service().base_url() + "api_get_stats.php";
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) c.http->post({}, url, std::string("token=") + token);
    double busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.frames_until([&] { return c.http->in_flight() == 0; }, busy);
    st.SetIterationTime(busy);
  }
}

BENCHMARK(BM_PostBurst)
    ->ArgNames({"posts", "drive_when_started"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_FramesToReady)
    ->ArgName("drive_when_started")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
