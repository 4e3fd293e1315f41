// hookpop in the browser. The page's address says what to do:
//   /play/                     the game, with the service that served the page
//   /play/?replay=NAME         checks a stored replay and prints its verdict to the console
//   /play/?offline=1           no service (as --no-service)
//   /play/?seed=N&scene=NAME   a fixed seed, another first scene (for tests)
// Saves live in the browser's IndexedDB and survive a reload. The loop is the
// desktop shell's, driven by the page's animation frames.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "flow/replay.h"
#include "online.h"
#include "runtime/files.h"
#include "runtime/frame_clock.h"
#include "runtime/http.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "runtime/web/web_backend.h"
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

struct Page {
  Runtime r;
  PageClock clock;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<OnlineService> online;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<ReplayArchive> archive;
  // A replay check
  std::string replay_name;
  ReplayFile replay;
  std::unique_ptr<ReplayTaker> taker;
  std::optional<ReplayFile> played;
  bool done = false;
  long saved_at = 0;
};

Page* page = nullptr;

void fail(const std::string& msg) {
  std::string line = "hookpop: " + msg;
  std::fprintf(stderr, "%s\n", line.c_str());
  hp_web_report(line.c_str());
}

// A replay check runs as fast as the page allows, a slice of frames per
// animation frame, so the page stays responsive and the verdict comes soon.
void replay_tick() {
  Page& p = *page;
  if (p.done) return;
  const double until = emscripten_get_now() + 12;
  std::vector<InputEvent> events;
  while (!p.r.quitting() && p.r.frame() < p.replay.frames && emscripten_get_now() < until) {
    events.clear();
    p.backend->poll(p.r.frame() + 1, events);
    for (auto& e : events) p.r.push_event(e);
    p.r.run_frame(true);
  }
  if (p.r.frame() < p.replay.frames && !p.r.quitting()) return;
  p.done = true;
  if (!p.played) p.played = p.taker->current();
  ReplayVerdict v = replay_verdict("assets/replays/" + p.replay_name + ".replay", p.replay, *p.played, p.r.frame());
  hp_web_report(v.ok ? v.line.c_str() : ("hookpop: " + v.line).c_str());
  emscripten_cancel_main_loop();
}

void play_tick() {
  Page& p = *page;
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

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void hp_web_start() {
  page = new Page;
  Page& p = *page;
  Runtime& r = p.r;
  setup_kinds(r);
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

  if (auto name = query("replay")) {
    if (!plain_name(*name)) return fail("no replay '" + *name + "'");
    p.replay_name = *name;
    if (!load_replay("/replays/" + *name + ".replay", p.replay, err)) return fail(err);
    p.backend = make_web_backend(r.sprites(), paths.assets, p.replay.input, false);
    r.set_backend(p.backend.get());
    p.backend->set_rendering(false);
    p.online = start_online(ServiceChoice::none, r.data_dir(), err);
    p.taker = std::make_unique<ReplayTaker>(r, [](const ReplayFile& f, bool) {
      if (!page->played) page->played = f;
    });
    if (!begin_playback(r, p.replay, err)) return fail(*name + ": " + err);
    hp_web_ready();
    emscripten_set_main_loop(replay_tick, 0, false);
    return;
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
    if (start < 0) return fail("no scene '" + *scene + "'");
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
