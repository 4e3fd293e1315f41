// A busy play field: 200 balls with bomb pieces, coins, pets, chasers and a
// few hooks in flight, the player walking and firing. Measures a whole frame
// (timers, updates, motion, contacts, drawing with no renderer), with the grid
// broadphase beside the all-pairs pass for reference.
#include <benchmark/benchmark.h>

#include "play/balls.h"
#include "play/hazards.h"
#include "play/items.h"
#include "play/pickups.h"
#include "play/player.h"
#include "support/game_fixture.h"

namespace hp {
namespace {

void add_field_shapes(Runtime& r) { test::add_game_shapes(r); }

// Keeps the field busy: what pops or expires is sent in again.
void refill(Runtime& r, Random& rnd) {
  static const char* kinds[] = {"ball1", "ball2", "ball3", "blueball", "purplesmall", "monster1"};
  while (r.count<ball_parent>() < 200)
    r.create(r.kinds().find(kinds[rnd.rand_int(5)]), 20 + rnd.rand_real(760), 40 + rnd.rand_real(300));
  while (r.count<bomb_piece>() < 21) {
    auto* b = r.create<bomb_piece>(rnd.rand_real(800), 372);
    b->set_direction(rnd.rand_real(180));
  }
  while (r.count<coin>() < 60) r.create<coin>(rnd.rand_real(800), 100 + rnd.rand_real(260));
  while (r.count<pet>() < 6) r.create<pet>(rnd.rand_real(800), 300);
  while (r.count<sperm>() < 12) r.create<sperm>(rnd.rand_real(800), rnd.rand_real(300));
}

void BusyField(benchmark::State& state) {
  reset_play_state();
  Runtime r;
  setup_kinds(r);
  add_field_shapes(r);
  r.debug().set_echo(false);
  r.random().set_fixed_seed(99);
  r.set_broadphase(state.range(0) ? Broadphase::grid : Broadphase::naive);
  SceneDef def;
  def.name = "bench";
  r.start_scene(def);
  r.create<p1>(400, 372);
  r.create<bug>(200, 80);
  PlayState& s = ps();
  Random feed;
  feed.seed(7);
  refill(r, feed);
  long frame = 0;
  for (auto _ : state) {
    s.ballmove = s.playermove = s.playercollision = 1;  // no death, no freeze: the field keeps moving
    s.playershoot = 4;
    ++frame;
    r.push_event(InputEvent::of((frame / 30) % 2 ? InputEvent::key_down : InputEvent::key_up, key::left));
    r.push_event(InputEvent::of(frame % 6 == 0 ? InputEvent::key_down : InputEvent::key_up, key::space));
    r.run_frame();
    state.PauseTiming();
    refill(r, feed);
    if (p1* p = r.first<p1>()) p->death = 0;  // the player stays in play
    state.ResumeTiming();
  }
  state.counters["entities"] = r.entity_count();
  state.SetLabel(state.range(0) ? "grid" : "all pairs");
}
BENCHMARK(BusyField)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hp

BENCHMARK_MAIN();
