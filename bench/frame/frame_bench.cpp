// One frame of N balls bouncing among walls, with the grid broadphase and with
// a naive all-pairs contact pass in the same run, in two set-ups:
//  - Field: the game's shape of contacts, a few hitters (a player, hooks,
//    pets) with handlers for balls, and balls that only rebound from walls;
//  - Pit: every ball also has a handler for every other ball, the worst case
//    for the contact pass (thousands of touching pairs a frame).
#include <benchmark/benchmark.h>

#include "play/balls.h"
#include "play/play_state.h"
#include "play/walls.h"
#include "support/game_fixture.h"

namespace hp {
namespace {

class bench_ball : public ball3 {
 public:
  long touches = 0;
  void touch(ball_parent&) { ++touches; }
};

// Stands in for the player, hooks and pets: touches balls, moves about.
class bench_hitter : public Entity {
 public:
  long touches = 0;
  void on_step() override {
    x += 3;
    if (x > 800) x = 0;
  }
  void touch(ball_parent&) { ++touches; }
};

void build_field(Runtime& r, int n, bool pit) {
  SceneDef s;
  s.name = "bench";
  r.start_scene(s);
  // Two shelves and two pillars of walls.
  for (int i = 0; i < 10; ++i) {
    r.create<wall1>(120 + 32 * i, 200);
    r.create<wall_steel>(440 + 32 * i, 260);
  }
  for (int i = 0; i < 10; ++i) {
    r.create<wall_moving>(100, 120 + 16 * i);
    r.create<wall1>(700, 120 + 16 * i);
  }
  Random layout;
  layout.seed(99);
  for (int i = 0; i < n; ++i) {
    double x = 8 + layout.rand_real(784), y = 40 + layout.rand_real(320);
    ball_parent* b = pit ? static_cast<ball_parent*>(r.create<bench_ball>(x, y)) : r.create<ball3>(x, y);
    b->yy = layout.rand_real(6) - 3;
    b->image_xscale = b->image_yscale = 0.25 + layout.rand_real(0.5);
  }
  for (int i = 0; i < 8; ++i) r.create<bench_hitter>(100 * i, 372 - 40 * (i % 4));
  ps().ballmove = 1;
}

void frame_bench(benchmark::State& state, Broadphase mode, bool pit) {
  reset_play_state();
  Runtime r;
  setup_kinds(r);
  r.kinds().add<bench_ball, ball3>("bench_ball", "ball3");
  r.kinds().contact<bench_ball, ball_parent>(&bench_ball::touch);
  r.kinds().add<bench_hitter>("bench_hitter", "ball2");
  r.kinds().contact<bench_hitter, ball_parent>(&bench_hitter::touch);
  r.kinds().finalize();
  test::add_game_shapes(r);
  r.debug().set_echo(false);
  r.set_broadphase(mode);
  build_field(r, static_cast<int>(state.range(0)), pit);
  for (int i = 0; i < 30; ++i) r.run_frame();  // let the field spread out
  for (auto _ : state) r.run_frame();
  state.counters["balls"] = static_cast<double>(r.count<ball_parent>());
}

void BM_Field_Grid(benchmark::State& s) { frame_bench(s, Broadphase::grid, false); }
void BM_Field_AllPairs(benchmark::State& s) { frame_bench(s, Broadphase::naive, false); }
void BM_Pit_Grid(benchmark::State& s) { frame_bench(s, Broadphase::grid, true); }
void BM_Pit_AllPairs(benchmark::State& s) { frame_bench(s, Broadphase::naive, true); }

#define SIZES ->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Field_Grid) SIZES;
BENCHMARK(BM_Field_AllPairs) SIZES;
BENCHMARK(BM_Pit_Grid) SIZES;
BENCHMARK(BM_Pit_AllPairs) SIZES;

}  // namespace
}  // namespace hp

BENCHMARK_MAIN();
