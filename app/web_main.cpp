// hookpop in the browser. The page's address says what to do:
//   /play/                     the game, with the service that served the page
//   /play/?replay=NAME         checks a stored replay and prints its verdict to the console
//                              (NAME,NAME,... or "all": each in turn, then a summary line)
//   /play/?bench=NAME          times the logic frames of a stored replay, nothing drawn
//   /play/?offline=1           no service (as --no-service)
//   /play/?seed=N&scene=NAME   a fixed seed, another first scene (for tests)
// Saves live in the browser's IndexedDB and survive a reload. The loop is the
// desktop shell's, driven by the page's animation frames.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/game.h"
#include "flow/replay.h"
#include "online.h"
#include "runtime/engine/files.h"
#include "runtime/engine/frame_clock.h"
#include "runtime/engine/runtime.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/web/web_backend.h"
#include "service/settings.h"
#include "setup.h"
#include "shell.h"

using namespace hp;

namespace {

constexpr const char* data_dir = "/data";

// clang-format off
EM_JS(char*, hp_web_query, (const char* name), {
  var v = new URLSearchParams(window.location.search).get(UTF8ToString(name));
  if (v === null) return 0;
  var n = lengthBytesUTF8(v) + 1, p = _malloc(n);
  stringToUTF8(v, p, n);
  return p;
});

EM_JS(char*, hp_web_origin, (), {
  var o = window.location.protocol.indexOf('http') === 0 ? window.location.origin : "";
  var n = lengthBytesUTF8(o) + 1, p = _malloc(n);
  stringToUTF8(o, p, n);
  return p;
});

// The saves folder, filled from IndexedDB before the game starts.
EM_JS(void, hp_web_mount_saves, (const char* dir), {
  var d = UTF8ToString(dir);
  try { FS.mkdir(d); } catch (e) {}
  FS.mount(IDBFS, {}, d);
  Module.hpSaving = false;
  Module.hpSaveAgain = false;
  Module.hpSave = function() {
    if (Module.hpSaving) { Module.hpSaveAgain = true; return; }
    Module.hpSaving = true;
    FS.syncfs(false, function(err) {
      Module.hpSaving = false;
      if (err) console.warn('hookpop: saves not kept: ' + err);
      if (Module.hpSaveAgain) { Module.hpSaveAgain = false; Module.hpSave(); }
    });
  };
  window.addEventListener('pagehide', function() { Module.hpSave(); });
  document.addEventListener('visibilitychange', function() { if (document.hidden) Module.hpSave(); });
  FS.syncfs(true, function(err) {
    if (err) console.warn('hookpop: saves not read: ' + err);
    Module.ccall('hp_web_start', null, [], []);
  });
});

EM_JS(void, hp_web_save, (), { if (Module.hpSave) Module.hpSave(); });
EM_JS(void, hp_web_report, (const char* line), {
  var t = UTF8ToString(line);
  console.log(t);
  Module.hpVerdict = t;
  if (Module.onVerdict) Module.onVerdict(t);
});
EM_JS(void, hp_web_ready, (), { Module.hpReady = true; if (Module.onReady) Module.onReady(); });
// clang-format on

std::optional<std::string> query(const char* name) {
  char* v = hp_web_query(name);
  if (!v) return std::nullopt;
  std::string s = v;
  free(v);
  return s;
}

// A stored replay's name is a file name of the replay folder, nothing else.
bool plain_name(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Real time for the shell's pacing; the animation frames do the waiting.
class PageClock : public Clock {
 public:
  std::int64_t now_ns() override { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }
  void sleep_ns(std::int64_t) override {}
};

// The page's one game. Each callback from the page enters it with a
// Game::Scope, as a thread of the desktop does.
struct Page {
  Game game;
  Runtime& r = game.runtime();
  PageClock clock;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<OnlineService> online;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<ReplayArchive> archive;
  long saved_at = 0;
};

Page* page = nullptr;

void fail(const std::string& msg) {
  std::string line = "hookpop: " + msg;
  std::fprintf(stderr, "%s\n", line.c_str());
  hp_web_report(line.c_str());
}

// The sprites' geometry and the scene order, loaded once for every check.
std::shared_ptr<const GameData> check_data;

// One replay check: a game of its own, as a fresh start of the program is.
struct Check {
  Game game{check_data};
  Runtime& r = game.runtime();
  std::unique_ptr<Backend> backend;
  std::string name;
  ReplayFile replay;
  std::unique_ptr<ReplayTaker> taker;
  std::optional<ReplayFile> played;
  bool decided = false;

  // False with the verdict line when it cannot even start.
  bool start(const std::string& n, std::string& line) {
    Game::Scope in(game);
    name = "assets/replays/" + n + ".replay";
    std::string err;
    if (!load_replay("/replays/" + n + ".replay", replay, err)) {
      line = "hookpop: " + err;
      return false;
    }
    r.set_data_dir("/tmp/replay-check");  // a check never writes the player's saves
    ensure_dir(r.data_dir());
    backend = make_web_backend(r.sprites(), "/assets", replay.input, false);
    r.set_backend(backend.get());
    backend->set_rendering(false);
    taker = std::make_unique<ReplayTaker>(r, [this](const ReplayFile& f, bool) {
      if (!played) played = f;
    });
    if (!begin_playback(r, replay, err)) {
      line = "hookpop: " + name + ": " + err;
      return false;
    }
    return true;
  }
  // Runs frames until the deadline; true once finished, with the verdict.
  bool run(double until, ReplayVerdict& v) {
    Game::Scope in(game);
    std::vector<InputEvent> events;
    while (!r.quitting() && !decided && r.frame() < replay.frames && emscripten_get_now() < until) {
      events.clear();
      backend->poll(r.frame() + 1, events);
      for (auto& e : events) r.push_event(e);
      r.run_frame(true);
      decided = played || playback_decided(replay, taker->current(), r.frame());
    }
    if (!decided && r.frame() < replay.frames && !r.quitting()) return false;
    if (!played) played = taker->current();
    v = replay_verdict(name, replay, *played, r.frame(), decided);
    r.set_backend(nullptr);
    return true;
  }
};

struct Checks {
  std::vector<std::string> names;
  size_t next = 0;
  int good = 0;
  std::unique_ptr<Check> now;
};
Checks* checks = nullptr;

// The checks run as fast as the page allows, a slice of frames per
// animation frame, so the page stays responsive and verdicts come soon.
void checks_tick() {
  Checks& c = *checks;
  if (!check_data) {
    std::string err;
    check_data = load_shared_game_data({"/assets", "/scenes"}, false, err);
    if (!check_data) {
      hp_web_report(("hookpop: " + err).c_str());
      emscripten_cancel_main_loop();
      return;
    }
  }
  const double until = emscripten_get_now() + 12;
  while (emscripten_get_now() < until) {
    if (!c.now) {
      if (c.next == c.names.size()) {
        if (c.names.size() > 1) {
          std::string line =
              "replays: " + std::to_string(c.good) + " of " + std::to_string(c.names.size()) + " play as recorded";
          hp_web_report(line.c_str());
        }
        emscripten_cancel_main_loop();
        return;
      }
      c.now = std::make_unique<Check>();
      std::string line;
      if (!c.now->start(c.names[c.next++], line)) {
        hp_web_report(line.c_str());
        c.now.reset();
        continue;
      }
    }
    ReplayVerdict v;
    if (!c.now->run(until, v)) return;
    c.good += v.ok;
    hp_web_report(v.ok ? v.line.c_str() : ("hookpop: " + v.line).c_str());
    c.now.reset();
  }
}

std::vector<std::string> replay_names(const std::string& spec) {
  std::vector<std::string> out;
  if (spec == "all") {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/replays", ec))
      if (std::string f = entry.path().filename().string(); f.size() > 7 && f.compare(f.size() - 7, 7, ".replay") == 0)
        out.push_back(f.substr(0, f.size() - 7));
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t start = 0;
  for (size_t i = 0; i <= spec.size(); ++i)
    if (i == spec.size() || spec[i] == ',') {
      out.push_back(spec.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

void play_tick() {
  Page& p = *page;
  Game::Scope in(p.game);
  if (!p.shell->step() || p.r.quitting()) {
    p.r.run_game_end();
    hp_web_save();
    emscripten_cancel_main_loop();
    return;
  }
  // Saves go to IndexedDB a few times a second at most.
  if (p.r.frame() - p.saved_at >= 30) {
    p.saved_at = p.r.frame();
    hp_web_save();
  }
}

// A stored replay's logic frames with nothing drawn, timed: a real run of a
// busy level, as the native headless check plays it, so the two builds'
// figures compare.
void bench(const std::string& name) {
  if (!plain_name(name)) return fail("no replay '" + name + "'");
  std::string err;
  auto data = load_shared_game_data({"/assets", "/scenes"}, false, err);
  if (!data) return fail(err);
  ReplayFile replay;
  if (!load_replay("/replays/" + name + ".replay", replay, err)) return fail(err);
  // The browser compiles the module quickly first and better once code runs
  // hot: the first pass warms it, the second is what a player's minutes get.
  double ms = 0;
  long frames = 0;
  for (int pass = 0; pass < 2; ++pass) {
    Game game(data);
    Game::Scope in(game);
    Runtime& r = game.runtime();
    r.set_data_dir("/tmp/bench");
    ensure_dir(r.data_dir());
    auto backend = make_web_backend(r.sprites(), "/assets", replay.input, false);
    r.set_backend(backend.get());
    backend->set_rendering(false);
    if (!begin_playback(r, replay, err)) return fail(err);
    std::vector<InputEvent> events;
    double t0 = emscripten_get_now();
    while (r.frame() < replay.frames && !r.quitting()) {
      events.clear();
      backend->poll(r.frame() + 1, events);
      for (auto& e : events) r.push_event(e);
      r.run_frame(true);
    }
    ms = emscripten_get_now() - t0;
    frames = r.frame();
    r.set_backend(nullptr);
  }
  char line[200];
  std::snprintf(line, sizeof line, "bench: %s %ld frames %.3f ms, %.2f us a frame", name.c_str(), frames, ms,
                ms * 1000 / static_cast<double>(std::max(1L, frames)));
  hp_web_report(line);
}

}  // namespace

// The play's state as the desktop's --dump writes it, for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE const char* hp_web_dump() {
  static std::string json;
  if (!page) return "{}";
  Game::Scope in(page->game);
  json = page->r.dump_json();
  return json.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE void hp_web_start() {
  if (auto spec = query("replay")) {
    checks = new Checks;
    checks->names = replay_names(*spec);
    for (const std::string& n : checks->names)
      if (!plain_name(n)) return fail("no replay '" + n + "'");
    hp_web_ready();
    emscripten_set_main_loop(checks_tick, 0, false);
    return;
  }
  if (auto name = query("bench")) {
    hp_web_ready();
    return bench(*name);
  }

  page = new Page;
  Page& p = *page;
  Game::Scope in(p.game);
  Runtime& r = p.r;
  GamePaths paths{"/assets", "/scenes"};
  std::string err;
  if (!load_game_data(r, paths, err)) return fail(err);
  r.set_data_dir(data_dir);
  if (auto seed = query("seed")) {
    try {
      r.set_fixed_seed(std::stoull(*seed));
    } catch (...) {
      return fail("seed takes a whole number");
    }
  }

  // The service that served the page, unless the page came from a file or
  // the address asks for none.
  std::unique_ptr<char, decltype(&free)> origin(hp_web_origin(), &free);
  ServiceChoice choice = ServiceChoice::none;
  if (*origin && !query("offline")) {
    choice = ServiceChoice::url;
    tarvex::set_service_url(std::string(origin.get()) + "/");
    tarvex::set_avatar_url(std::string(origin.get()) + "/avatars/");
    if (auto token = query("token")) tarvex::set_token(*token);
    set_network_override(true);  // the page came from the service: it is reachable
  }
  p.online = start_online(choice, r.data_dir(), err);
  if (!p.online) return fail(err);

  int start = 0;
  if (auto scene = query("scene")) {
    start = r.find_scene(*scene);
    if (start < 0 && !scene->empty() && scene->find_first_not_of("0123456789") == std::string::npos &&
        scene->size() < 6)
      start = std::stoi(*scene);
    if (start < 0 || start >= static_cast<int>(r.scenes().size())) return fail("no scene '" + *scene + "'");
  }
  p.backend = make_web_backend(r.sprites(), paths.assets, {}, true);
  r.set_backend(p.backend.get());
  p.archive = std::make_unique<ReplayArchive>(r);
  p.shell = std::make_unique<Shell>(r, *p.backend, p.clock);
  p.shell->start();
  r.start_scene(start);
  hp_web_ready();
  emscripten_set_main_loop(play_tick, 0, false);
}

int main() {
  hp_web_mount_saves(data_dir);
  return 0;
}
