// autoplay: clears campaign levels in the headless game by input alone and
// writes each winning run as a replay.
//   autoplay [--seed N] [--budget FRAMES] [--out-dir DIR] [-j JOBS] LEVEL...
// A LEVEL is a scene index, a title, or "all" (every level scene of the order).
// Replays are named worldNN_levelK.replay after the level's place in the order.
//
//   autoplay --human [--delay F] [--stop-error PX] [--fire-late F] [--tries N] LEVEL...
// plays each level N times from the start as a person would (seeds 1 to N)
// and prints each level's clear rate per try, each world's median, and which
// of the campaign's goals for the curve do not hold (exit status 4).
//
//   autoplay --endless FRAMES --ticket ID --ticket-seed S --player NAME --out FILE
// plays an endless run under that service ticket that stays alive for FRAMES
// frames, then lets the balls end it, and writes the take (a run a
// verifying service accepts for that ticket and player).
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

// One level's tries in human mode.
struct Rate {
  int tries = 0, clears = 0;
  long clear_frames = 0;  // summed over the clears
  int deaths_early = 0;   // deaths within the first 290 frames (countdown and 1.5 s)
};

// A game of its own for the level, as each level of the replay run has.
Rate human_rate(const std::shared_ptr<const GameData>& data, int index, const autoplay::Human& h,
                const autoplay::Budget& budget, int tries) {
  Game game(data);
  Game::Scope in(game);
  Runtime& r = game.runtime();
  Rate out;
  for (int s = 1; s <= tries; ++s) {
    autoplay::Try t = autoplay::human_try(r, index, static_cast<std::uint64_t>(s), h, budget);
    ++out.tries;
    if (t.cleared) {
      ++out.clears;
      out.clear_frames += t.frames;
    }
    if (t.died && t.frames <= 290) ++out.deaths_early;
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The table, and the goals: every level cleared on at least 0.15 of its
// tries, the first level on 0.8, and no world's median rate above that of
// the world two before it (the curve climbs, with breathers).
int human_report(const std::vector<SceneDef>& order, const std::vector<int>& wanted, const std::vector<Rate>& rates,
                 const autoplay::Human& h) {
  std::printf("human model: delay %d frames, stop error %d px, fire late 0-%d frames, %d tries a level\n", h.delay,
              h.stop_error, h.fire_late, rates.empty() ? 0 : rates[0].tries);
  std::printf("%-6s %-20s %7s %6s %9s %6s\n", "level", "title", "clears", "rate", "frames", "early");
  std::vector<std::vector<double>> worlds(19);
  int faults = 0;
  for (size_t k = 0; k < wanted.size(); ++k) {
    const int i = wanted[k];
    const Rate& q = rates[k];
    const double rate = q.tries ? static_cast<double>(q.clears) / q.tries : 0;
    const int w = (i - 4) / 6, l = (i - 4) % 6;
    if (w >= 0 && w < 19) worlds[w].push_back(rate);
    const bool low = rate < 0.15 || (i == 4 && rate < 0.8);
    faults += low;
    char place[16];
    std::snprintf(place, sizeof place, "%d-%d", w + 1, l + 1);
    std::printf("%-6s %-20s %3d/%-3d %6.2f %9ld %6d%s\n", place, order[i].name.c_str(), q.clears, q.tries, rate,
                q.clears ? q.clear_frames / q.clears : 0L, q.deaths_early, low ? "  LOW" : "");
  }
  std::printf("\nworld  median\n");
  for (int w = 0; w < 19; ++w) {
    if (worlds[w].empty()) continue;
    const double m = median(worlds[w]);
    // The curve rises: a world may be a breather after the one before it,
    // but no world is easier than the world two before it.
    bool easier = w >= 2 && !worlds[w - 2].empty() && m > median(worlds[w - 2]);
    faults += easier;
    std::printf("%5d  %6.2f%s\n", w + 1, m, easier ? "  easier than the world two before" : "");
  }
  std::printf("\n%s\n", faults ? "goals not met" : "goals met");
  return faults ? 4 : 0;
}

}  // namespace

// The long endless run; 0 written, 3 given up, 1 a fault.
int play_endless(const std::shared_ptr<const GameData>& data, const RunTicket& ticket, long frames,
                 const autoplay::Budget& budget, const std::string& out) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "autoplay_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "autoplay: cannot make a data folder in %s\n", tmpl.c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  autoplay::Endless o = autoplay::survive_endless(data, ticket, frames, budget, tmpl);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!o.lasted) {
    std::printf("endless\tGAVE UP\t%s (%.1f s)\n", o.why.c_str(), secs);
    return 3;
  }
  if (!write_file_atomic(out, replay_text(o.replay))) {
    std::fprintf(stderr, "autoplay: cannot write %s\n", out.c_str());
    return 1;
  }
  // frames to the game over, coins, input events, attempts, frames played, seconds
  std::printf("endless\t%ld\t%g\t%zu\t%d\t%ld\t%.2f\n", o.replay.frames, o.coins, o.replay.input.size(), o.attempts,
              o.frames_played, secs);
  return 0;
}

int main(int argc, char** argv) {
  CLI::App app{"autoplay: clear levels headless and write their replays"};
  std::uint64_t seed = 1;
  autoplay::Budget budget;
  std::string out_dir = ".", assets, scenes;
  int jobs = 1;
  std::vector<std::string> levels;
  bool human_mode = false;
  autoplay::Human human;
  int tries = 40;
  app.add_option("--seed", seed, "the game's random seed");
  app.add_option("--budget", budget.frames, "game frames the bot may play per level, over all attempts");
  app.add_option("--level-frames", budget.level_frames, "frames one attempt may last before it counts as stuck");
  app.add_option("--out-dir", out_dir, "where the replays go");
  app.add_option("--assets", assets, "folder of generated sprites");
  app.add_option("--scenes", scenes, "folder of scene files");
  app.add_option("-j,--jobs", jobs, "levels played at once");
  app.add_flag("--human", human_mode, "play as a person would, without going back, and report the clear rate per try");
  app.add_option("--delay", human.delay, "human mode: frames between seeing and acting");
  app.add_option("--stop-error", human.stop_error, "human mode: pixels it may stop off its aim, either side");
  app.add_option("--fire-late", human.fire_late, "human mode: frames a shot may come late, at most");
  app.add_option("--tries", tries, "human mode: tries per level (seeds 1 to N)");
  long endless_frames = 0;
  RunTicket ticket;
  std::string out_file;
  app.add_option("--endless", endless_frames, "play one endless run that stays alive this many frames");
  app.add_option("--ticket", ticket.id, "endless: the service ticket's id");
  app.add_option("--ticket-seed", ticket.seed, "endless: the ticket's seed");
  app.add_option("--player", ticket.user, "endless: the name the ticket was issued to");
  app.add_option("--out", out_file, "endless: the replay file to write");
  app.add_option("--decide-every", budget.decide_every, "endless: frames between the bot's choices");
  app.add_option("levels", levels, "scene indices, titles, or all");
  CLI11_PARSE(app, argc, argv);
  if (endless_frames > 0 ? (ticket.id <= 0 || ticket.user.empty() || out_file.empty()) : levels.empty()) {
    std::fprintf(stderr, "autoplay: name levels, or --endless FRAMES with --ticket, --ticket-seed, --player, --out\n");
    return 2;
  }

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
  if (endless_frames > 0) {
    autoplay::Budget b = budget;
    if (app.count("--budget") == 0) b.frames = 400'000'000;
    return play_endless(data, ticket, endless_frames, b, out_file);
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
  if (human_mode) {
    // Each level's tries on one of `jobs` threads, a game of its own each.
    std::vector<Rate> rates(wanted.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t k; (k = next++) < wanted.size();) rates[k] = human_rate(data, wanted[k], human, budget, tries);
    };
    std::vector<std::thread> threads;
    const int n = std::max(1, std::min(jobs, static_cast<int>(wanted.size())));
    for (int t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    return human_report(order, wanted, rates, human);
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
