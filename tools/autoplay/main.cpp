// autoplay: clears campaign levels in the headless game by input alone and
// writes each winning run as a replay.
//   autoplay [--seed N] [--budget FRAMES] [--out-dir DIR] [-j JOBS] LEVEL...
// A LEVEL is a scene index, a title, or "all" (every level scene of the order).
// Replays are named worldNN_levelK.replay after the level's place in the order.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/game.h"
#include "bot.h"
#include "runtime/engine/files.h"

using namespace hp;

namespace {

bool is_level(const SceneDef& s) { return s.role == SceneRole::level; }

std::string replay_name(int index) {
  if (index < 4) return "scene" + std::to_string(index) + ".replay";
  char buf[64];
  std::snprintf(buf, sizeof buf, "world%02d_level%d.replay", (index - 4) / 6 + 1, (index - 4) % 6 + 1);
  return buf;
}

// One level in a game of its own on this thread; 0 cleared, 3 given up, 1 a
// fault. What the game saves goes to a folder of its own, removed after.
int play_one(const std::shared_ptr<const GameData>& data, int index, std::uint64_t seed, const autoplay::Budget& budget,
             const std::string& out_dir) {
  Game game(data);
  Game::Scope in(game);
  Runtime& r = game.runtime();
  r.debug().set_echo(false);
  std::string tmpl = (std::filesystem::temp_directory_path() / "autoplay_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "autoplay: cannot make a data folder in %s\n", tmpl.c_str());
    return 1;
  }
  r.set_data_dir(tmpl);
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{tmpl};
  auto t0 = std::chrono::steady_clock::now();
  autoplay::Outcome o = autoplay::clear_level(r, index, seed, budget);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string& title = r.scenes()[index].name;
  if (!o.cleared) {
    std::printf("%d\t%s\tGAVE UP\t%s (%.1f s)\n", index, title.c_str(), o.why.c_str(), secs);
    return 3;
  }
  std::string path = out_dir + "/" + replay_name(index);
  if (!write_file_atomic(path, replay_text(o.replay))) {
    std::fprintf(stderr, "autoplay: cannot write %s\n", path.c_str());
    return 1;
  }
  // index, title, frames to the banner, shots, attempts, frames played, seconds
  std::printf("%d\t%s\tcleared\t%ld\t%d\t%d\t%ld\t%.2f\n", index, title.c_str(), o.replay.cleared, o.shots, o.attempts,
              o.frames_played, secs);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"autoplay: clear levels headless and write their replays"};
  std::uint64_t seed = 1;
  autoplay::Budget budget;
  std::string out_dir = ".", assets, scenes;
  int jobs = 1;
  std::vector<std::string> levels;
  app.add_option("--seed", seed, "the game's random seed");
  app.add_option("--budget", budget.frames, "game frames the bot may play per level, over all attempts");
  app.add_option("--level-frames", budget.level_frames, "frames one attempt may last before it counts as stuck");
  app.add_option("--out-dir", out_dir, "where the replays go");
  app.add_option("--assets", assets, "folder of generated sprites");
  app.add_option("--scenes", scenes, "folder of scene files");
  app.add_option("-j,--jobs", jobs, "levels played at once");
  app.add_option("levels", levels, "scene indices, titles, or all")->required();
  CLI11_PARSE(app, argc, argv);

  GamePaths paths = default_game_paths(argv[0]);
  if (!assets.empty()) paths.assets = assets;
  if (!scenes.empty()) paths.scenes = scenes;
  std::string err;
  // Loaded once; every level's game reads it. Headless, the geometry is enough.
  std::shared_ptr<const GameData> data = load_shared_game_data(paths, false, err);
  if (!data) {
    std::fprintf(stderr, "autoplay: %s\n", err.c_str());
    return 1;
  }
  const std::vector<SceneDef>& order = *data->scenes;
  auto find = [&](const std::string& name) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i].name == name) return static_cast<int>(i);
    return -1;
  };
  std::vector<int> wanted;
  for (const std::string& l : levels) {
    if (l == "all") {
      for (int i = 0; i < static_cast<int>(order.size()); ++i)
        if (is_level(order[i])) wanted.push_back(i);
      continue;
    }
    int i = find(l);
    if (i < 0) {
      try {
        i = std::stoi(l);
      } catch (...) {
        i = -1;
      }
    }
    if (i < 0 || i >= static_cast<int>(order.size()) || !is_level(order[i])) {
      std::fprintf(stderr, "autoplay: '%s' is no level scene\n", l.c_str());
      return 2;
    }
    wanted.push_back(i);
  }
  if (!ensure_dir(out_dir)) {
    std::fprintf(stderr, "autoplay: cannot use %s\n", out_dir.c_str());
    return 1;
  }
  // Each level is a game of its own: `jobs` threads take the next one until
  // none is left.
  std::atomic<size_t> next{0};
  std::atomic<int> rc{0};
  auto worker = [&] {
    for (size_t k; (k = next++) < wanted.size();) {
      int code = play_one(data, wanted[k], seed, budget, out_dir);
      int seen = rc.load();
      while (code > seen && !rc.compare_exchange_weak(seen, code)) {
      }
    }
  };
  std::vector<std::thread> threads;
  const int n = std::max(1, std::min(jobs, static_cast<int>(wanted.size())));
  for (int t = 1; t < n; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  return rc.load();
}
