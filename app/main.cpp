// hookpop: the game's entry point. Parses the switches, puts the runtime
// together, runs frames until the player quits or --frames is reached, then
// writes the screenshot and the dump that were asked for.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "app/game.h"
#include "flow/campaign.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "online.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/net/http.h"
#include "setup.h"
#include "shell.h"
#ifdef HOOKPOP_HAS_SERVICE
#include "service/settings_cli.h"
#endif

using namespace hp;

namespace {

struct Options {
  bool headless = false;
  bool check_data = false;
  bool no_service = false;
  std::string data_dir;
  std::string seed;
  std::string scene;
  std::string scene_file;
  long frames = -1;
  std::string input;
  std::string dump;
  std::string screenshot;
  std::string replay;
  std::string assets;
  std::string scenes;
};

// Exit codes: 2 for a bad command line, 1 for a failure, 0 for success.
int fail(const std::string& msg) {
  std::fprintf(stderr, "hookpop: %s\n", msg.c_str());
  return 1;
}

// A bad switch value: exit code 2, as a bad switch gets.
int usage(const std::string& msg) {
  std::fprintf(stderr, "hookpop: %s\n", msg.c_str());
  return 2;
}

// Reads the switches into o; an exit code when the program ends here (help,
// or a bad switch), else -1.
int parse_options(int argc, char** argv, Options& o, ServiceChoice& choice) {
  CLI::App app{"hookpop: pop the balls with your hook"};
  app.add_flag("--headless", o.headless, "no window and no audio; as fast as the machine runs");
  app.add_option("--data-dir", o.data_dir, "where saves live (default $XDG_DATA_HOME/hookpop)");
  app.add_option("--seed", o.seed, "fixed random seed, for repeatable runs");
  auto* scene_opt = app.add_option("--scene", o.scene, "start in this scene (name or index)");
  app.add_option("--scene-file", o.scene_file, "start in a scene read from this file")->excludes(scene_opt);
  app.add_option("--frames", o.frames, "run this many frames, then quit")
      ->check(CLI::Validator([](std::string& v) { return v.find('-') == std::string::npos ? "" : "must be 0 or more"; },
                             "N"));
  app.add_option("--input", o.input, "scripted input: FRAME key-down CODE, ... one event a line");
  app.add_option("--dump", o.dump, "after the last frame, write the scene's state as JSON here");
  app.add_option("--screenshot", o.screenshot, "after the last frame, write a PNG of it here");
  app.add_option("--replay", o.replay, "play a recorded replay; headless, check it plays as recorded")
      ->excludes(scene_opt)
      ->excludes("--scene-file")
      ->excludes("--input")
      ->excludes("--seed");
#ifdef HOOKPOP_HAS_SERVICE
  // --service-url, --avatar-url, --token
  tarvex::add_setting_options(app, "a service of the game's own on 127.0.0.1, its database in the data folder");
#endif
  [[maybe_unused]] auto* no_service_opt =
      app.add_flag("--no-service", o.no_service, "start no service: scores and the board stay offline");
#ifdef HOOKPOP_HAS_SERVICE
  no_service_opt->excludes("--service-url");
#endif
  app.add_option("--assets", o.assets, "folder of generated sprites, sounds and fonts");
  app.add_option("--scenes", o.scenes, "folder of scene files");
  app.add_flag("--check-data", o.check_data, "parse every scene file and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);  // prints the help or the fault
    return rc == 0 ? 0 : 2;
  }

  // Without a service named, the game runs its own on this machine, so the
  // board and the score reports work out of the box.
  choice = ServiceChoice::embedded;
  if (o.no_service) choice = ServiceChoice::none;
#ifdef HOOKPOP_HAS_SERVICE
  else if (app.count("--service-url") > 0)
    choice = ServiceChoice::url;
#endif
  return -1;
}

// Parsing, then what the scenes refer to: sprites (the catalogue is enough,
// no pixels), scenes of the order, walls a ball must keep clear of.
int check_data(Runtime& r, const GamePaths& paths) {
  std::vector<SceneDef> scenes;
  std::string err = r.sprites().load_catalogue(paths.assets);
  if (!err.empty()) return fail(err);
  if (!load_scene_order(paths.scenes, &r.kinds(), scenes, err)) return fail(err);
  err = check_named_scenes(scenes);
  if (!err.empty()) return fail(err);
  for (const SceneDef& s : scenes)
    if (!check_scene_references(s, r.kinds(), r.sprites(), static_cast<int>(scenes.size()), err)) return fail(err);
  std::printf("%zu scenes ok\n", scenes.size());
  return 0;
}

bool apply_seed(Runtime& r, const std::string& seed, std::string& err) {
  if (seed.empty()) return true;
  try {
    size_t used;
    unsigned long long s = std::stoull(seed, &used);
    if (used != seed.size()) throw std::invalid_argument("");
    r.set_fixed_seed(s);
    return true;
  } catch (...) {
    err = "--seed takes a whole number, not '" + seed + "'";
    return false;
  }
}

std::unique_ptr<OnlineService> start_service(ServiceChoice choice, const std::string& data_dir, bool& none,
                                             std::string& err) {
  std::unique_ptr<OnlineService> online = start_online(choice, data_dir, err);
  if (!online && choice == ServiceChoice::embedded) {
    // A damaged database or a machine without loopback must not keep the
    // player from playing: the game goes on as with --no-service.
    std::fprintf(stderr, "hookpop: %s; playing without the service\n", err.c_str());
    choice = ServiceChoice::none;
    online = start_online(choice, data_dir, err);
  }
  none = choice == ServiceChoice::none;
  return online;
}

// The scene to start in: 0, or --scene by name or index; -1 with a message.
int start_index(const Runtime& r, const std::string& scene, std::string& err) {
  if (scene.empty()) return 0;
  int index = r.find_scene(scene);
  if (index < 0) {
    try {
      size_t used;
      index = std::stoi(scene, &used);
      if (used != scene.size()) index = -1;
    } catch (...) {
      index = -1;
    }
  }
  if (index < 0 || index >= static_cast<int>(r.scenes().size())) {
    err = "no scene '" + scene + "' (there are " + std::to_string(r.scenes().size()) + " scenes)";
    return -1;
  }
  return index;
}

// Whether the replay played as recorded: 0 and a line saying so, or 1 and
// where it drifts.
int replay_verdict(const Options& o, const Runtime& r, const ReplayFile& replay, ReplayTaker& taker,
                   std::optional<ReplayFile>& played, bool decided) {
  if (!decided && r.frame() < replay.frames) {
    if (!o.headless) return 0;  // the player closed the window before its end
    std::fprintf(stderr, "hookpop: %s: stopped at frame %ld of %ld\n", o.replay.c_str(), r.frame(), replay.frames);
    return 1;
  }
  if (!played) played = taker.current();
  std::string diff = compare_takes(replay, *played);
  if (!diff.empty()) {
    std::fprintf(stderr, "hookpop: %s: %s\n", o.replay.c_str(), diff.c_str());
    return 1;
  }
  std::string outcome = replay.cleared >= 0    ? "cleared at frame " + std::to_string(replay.cleared)
                        : replay.gameover >= 0 ? "game over at frame " + std::to_string(replay.gameover)
                                               : "no outcome";
  if (replay.next >= 0) outcome += ", then scene " + std::to_string(replay.next);
  std::printf("%s: plays as recorded (%s)\n", o.replay.c_str(), outcome.c_str());
  return 0;
}

// The screenshot and the dump asked for, of the last frame.
int write_outputs(const Options& o, Runtime& r, Backend& backend) {
  int rc = 0;
  if (!o.screenshot.empty() && !backend.screenshot(o.screenshot)) {
    std::fprintf(stderr, "hookpop: cannot write the screenshot %s\n", o.screenshot.c_str());
    rc = 1;
  }
  if (!o.dump.empty() && !write_output_file(o.dump, r.dump_json() + "\n")) {
    std::fprintf(stderr, "hookpop: cannot write the dump %s\n", o.dump.c_str());
    rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // The one game of this process, installed before the switches are read:
  // the service switches set its client's settings.
  Game game;
  Game::Scope in_game(game);
  Runtime& r = game.runtime();

  Options o;
  ServiceChoice choice;
  if (int rc = parse_options(argc, argv, o, choice); rc >= 0) return rc;
  GamePaths paths = default_game_paths(argv[0]);
  if (!o.assets.empty()) paths.assets = o.assets;
  if (!o.scenes.empty()) paths.scenes = o.scenes;
  if (o.check_data) return check_data(r, paths);

  std::string err;
  // A headless run without a screenshot draws nothing: the sprites' pixels
  // would be decoded for no one.
  if (!load_game_data(r, paths, err, !o.headless || !o.screenshot.empty())) return fail(err);
  if (!apply_seed(r, o.seed, err)) return usage(err);
  r.set_data_dir(o.data_dir.empty() ? default_data_dir() : o.data_dir);
  if (!ensure_dir(r.data_dir())) return fail("cannot use the data folder " + r.data_dir());
  bool no_service = false;
  std::unique_ptr<OnlineService> online = start_service(choice, r.data_dir(), no_service, err);
  if (!online) return fail(err);

  // What to play: a replay (its scene, stream and input), or a scene with
  // scripted input or a person's.
  std::vector<ScriptedEvent> script;
  if (!o.input.empty() && !parse_input_script(o.input, script, err)) return fail(err);
  ReplayFile replay;
  if (!o.replay.empty()) {
    if (!load_replay(o.replay, replay, err)) return fail(err);
    script = replay.input;  // replay frames count from the scene's first, which is the run's first
    if (o.headless && o.frames < 0) o.frames = replay.frames;
  }
  SceneDef file_scene;
  if (!o.scene_file.empty() && !load_scene_file(o.scene_file, &r.kinds(), file_scene, err)) return fail(err);
  const int first_scene = start_index(r, o.scene, err);
  if (first_scene < 0) return usage(err);
  if (r.scenes().empty() && o.scene_file.empty()) return fail("no scenes to play");

  std::unique_ptr<Backend> backend = o.headless ? make_headless_backend(r.sprites(), paths.assets, std::move(script))
                                                : make_sdl_backend(r.sprites(), paths.assets, std::move(script), err);
  if (!backend) return fail(err);
  r.set_backend(backend.get());
  // Headless, nothing is shown: draw into the frame only when a screenshot
  // will be taken of it.
  const bool render_last_only = o.headless && o.frames >= 0;
  if (o.headless) backend->set_rendering(!o.screenshot.empty() && !render_last_only);

  // A replay is checked against the take it makes; any other run keeps the
  // takes of cleared levels and endless runs in the data folder.
  std::optional<ReplayFile> played;
  std::unique_ptr<ReplayTaker> taker;
  std::unique_ptr<ReplayArchive> archive;
  if (!o.replay.empty()) {
    taker = std::make_unique<ReplayTaker>(r, [&](const ReplayFile& f, bool) {
      if (!played) played = f;
    });
    if (!begin_playback(r, replay, err)) return fail(o.replay + ": " + err);
  } else {
    archive = std::make_unique<ReplayArchive>(r);
    // Boot reads the stored progress; a run that starts past it reads it
    // here, so a world cleared on the way opens what follows what is stored.
    if (!o.scene.empty() || !o.scene_file.empty()) loadlevel();
    if (!o.scene_file.empty())
      r.start_scene(file_scene);
    else
      r.start_scene(first_scene);
  }

  Shell shell(r, *backend);
  bool replay_decided = false;
  if (o.headless) {
    // Headless frames run far faster than any network answers. While a
    // request is open, each frame gives it a moment, so that a run against a
    // service sees replies after a few frames, as a player would, and the
    // service client's timers do not race far ahead of its start-up.
    shell.drive_scripted([&, pace_network = !no_service](long frame) {
      if (pace_network && has_http() && http().in_flight() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (render_last_only && !o.screenshot.empty() && frame == o.frames) backend->set_rendering(true);
    });
  } else {
    shell.start();
  }
  while (!r.quitting() && !(o.frames >= 0 && r.frame() >= o.frames)) {
    if (!shell.step(o.frames)) break;  // the window was closed
    // A check ends where playing on could not change its verdict.
    if (taker && o.headless && (played || playback_decided(replay, taker->current(), r.frame()))) {
      replay_decided = true;
      break;
    }
  }
  r.run_game_end();
  if (has_http()) http().finish(2000);  // posts made at the end still go out
  online->stop();

  int rc = taker ? replay_verdict(o, r, replay, *taker, played, replay_decided) : 0;
  rc = std::max(rc, write_outputs(o, r, *backend));
  r.set_backend(nullptr);
  return rc;
}
