// The desktop build's side of the browser frame comparison: the same loop as
// the page's ?bench=NAME (a stored replay's logic frames, a backend that
// draws nothing, events as the backend hands them out), timed in-process so
// that start-up is not part of the figure.
#include <chrono>
#include <cstdio>

#include "app/game.h"
#include "flow/replay.h"
#include "runtime/engine/backend.h"

int main(int argc, char** argv) {
  using namespace hp;
  if (argc != 3) {
    std::fprintf(stderr, "usage: native_frames ASSET_DIR REPLAY_FILE\n");
    return 2;
  }
  const std::string assets = argv[1], file = argv[2];
  std::string err;
  auto data = load_shared_game_data({assets, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"}, false, err);
  if (!data) return std::fprintf(stderr, "native_frames: %s\n", err.c_str()), 1;
  ReplayFile replay;
  if (!load_replay(file, replay, err)) return std::fprintf(stderr, "native_frames: %s\n", err.c_str()), 1;
  // Two passes as the page makes (its first warms the browser's compiler);
  // the second is timed.
  double ms = 0;
  long frames = 0;
  for (int pass = 0; pass < 2; ++pass) {
    Game game(data);
    Game::Scope in(game);
    Runtime& r = game.runtime();
    r.debug().set_echo(false);
    auto backend = make_headless_backend(r.sprites(), assets, replay.input);
    r.set_backend(backend.get());
    backend->set_rendering(false);
    if (!begin_playback(r, replay, err)) return std::fprintf(stderr, "native_frames: %s\n", err.c_str()), 1;
    std::vector<InputEvent> events;
    auto t0 = std::chrono::steady_clock::now();
    while (r.frame() < replay.frames && !r.quitting()) {
      events.clear();
      backend->poll(r.frame() + 1, events);
      for (auto& e : events) r.push_event(e);
      r.run_frame(true);
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    frames = r.frame();
    r.set_backend(nullptr);
  }
  std::printf("bench: %ld frames %.3f ms, %.2f us a frame\n", frames, ms,
              ms * 1000 / static_cast<double>(std::max(1L, frames)));
  return 0;
}
