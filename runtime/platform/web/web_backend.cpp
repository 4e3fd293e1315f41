// The browser backend: the frame is drawn on the page's canvas; keys, the mouse and every finger come from the page's
// events (keys through the player's bindings, as on the desktop); sound goes
// through Web Audio; the nickname prompt is the browser's own. The page
// letterboxes the canvas, and positions are mapped through that box.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "canvas_renderer.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/game/bindings.h"
#include "runtime/game/settings.h"
#include "runtime/media/fonts.h"
#include "web_backend.h"

namespace hp {

// clang-format off
// Where the canvas lies on the page; the field is letterboxed inside it.
EM_JS(void, hp_web_canvas_box, (double* out), {
  var c = Module.canvas || document.getElementById('canvas');
  var r = c ? c.getBoundingClientRect() : {left: 0, top: 0, width: 800, height: 480};
  HEAPF64[(out >> 3) + 0] = r.left;
  HEAPF64[(out >> 3) + 1] = r.top;
  HEAPF64[(out >> 3) + 2] = r.width;
  HEAPF64[(out >> 3) + 3] = r.height;
});

// Sound: effects decoded from the page's data at start; music fetched from
// the page's music/ folder when first wanted (it is most of the bytes, so the
// page starts without it), crossfaded between pieces, with the endless
// theme's layers switched at the same place in the bar, a level the pause
// lowers, ducking under stingers.
EM_JS(void, hp_web_audio_start, (), {
  var A = Module.hpAudio = {buffers: {}, playing: {}, music: {}, current: null, wanted: "", layer: 0,
                            paused: false, level: 1, volume: 0.6, effectsVolume: 1, muted: false, ctx: null};
  var AC = window.AudioContext || window.webkitAudioContext;
  if (!AC) return;
  A.ctx = new AC();
  A.effects = A.ctx.createGain(); A.effects.connect(A.ctx.destination);
  A.musicBus = A.ctx.createGain(); A.musicBus.connect(A.ctx.destination);
  A.duck = A.ctx.createGain(); A.duck.connect(A.musicBus);
  A.stingers = A.ctx.createGain(); A.stingers.connect(A.musicBus);
  // Browsers start sound only after a gesture: the first key or touch wakes it.
  var wake = function() { if (A.ctx.state === 'suspended' && !A.paused) A.ctx.resume(); };
  ['keydown', 'mousedown', 'touchstart', 'pointerdown'].forEach(function(t) { window.addEventListener(t, wake, true); });
  A.setBus = function() {
    A.musicBus.gain.setTargetAtTime(A.muted ? 0 : A.volume * A.level, A.ctx.currentTime, 0.05);
  };
  A.fetchMusic = function(name, then) {
    var m = A.music[name];
    if (!m) return;
    if (m.buffer) return then(m.buffer);
    m.waiting = (m.waiting || []).concat([then]);
    if (m.loading) return;
    m.loading = true;
    fetch(m.url).then(function(r) { if (!r.ok) throw new Error(r.status); return r.arrayBuffer(); })
      .then(function(b) { return A.ctx.decodeAudioData(b); })
      .then(function(buf) { m.buffer = buf; m.waiting.splice(0).forEach(function(f) { f(buf); }); })
      .catch(function(e) { m.loading = false; console.warn('hookpop: no music ' + name + ': ' + e); });
  };
  // The file a piece plays now: a layered theme plays its layer's file.
  A.fileOf = function(name) {
    return A.music[name] ? name : (A.music[name + (A.layer + 1)] ? name + (A.layer + 1) : name);
  };
  A.start = function(file, offset, fade) {
    A.fetchMusic(file, function(buf) {
      if (A.fileOf(A.wanted) !== file) return;
      var g = A.ctx.createGain(), src = A.ctx.createBufferSource();
      src.buffer = buf; src.loop = true; src.connect(g); g.connect(A.duck);
      var now = A.ctx.currentTime;
      g.gain.setValueAtTime(fade ? 0 : 1, now);
      if (fade) g.gain.linearRampToValueAtTime(1, now + fade);
      src.start(now, (offset || 0) % buf.duration);
      A.stopCurrent(fade);
      A.current = {file: file, src: src, gain: g, began: now - (offset || 0)};
    });
  };
  A.stopCurrent = function(fade) {
    var c = A.current; if (!c) return;
    A.current = null;
    var now = A.ctx.currentTime;
    c.gain.gain.setValueAtTime(c.gain.gain.value, now);
    c.gain.gain.linearRampToValueAtTime(0, now + (fade || 0.05));
    try { c.src.stop(now + (fade || 0.05) + 0.05); } catch (e) {}
  };
});

EM_JS(void, hp_web_audio_add, (int music, const char* name, const char* path), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  var n = UTF8ToString(name), p = UTF8ToString(path);
  if (music) { A.music[n] = {url: 'music/' + p.split('/').pop()}; return; }
  try {
    var bytes = FS.readFile(p);
    A.ctx.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength),
                          function(buf) { A.buffers[n] = buf; },
                          function() { console.warn('hookpop: cannot decode ' + p); });
  } catch (e) { console.warn('hookpop: no sound ' + n + ': ' + e); }
});

EM_JS(void, hp_web_audio_play, (const char* name), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  var n = UTF8ToString(name), b = A.buffers[n]; if (!b) return;
  var s = A.ctx.createBufferSource(); s.buffer = b; s.connect(A.effects);
  var list = A.playing[n] = A.playing[n] || [];
  list.push(s);
  s.onended = function() { var i = list.indexOf(s); if (i >= 0) list.splice(i, 1); };
  s.start();
});

EM_JS(void, hp_web_audio_stop, (const char* name), {
  var A = Module.hpAudio; if (!A) return;
  var list = A.playing[UTF8ToString(name)] || [];
  list.splice(0).forEach(function(s) { try { s.stop(); } catch (e) {} });
});

EM_JS(int, hp_web_audio_playing, (const char* name), {
  var A = Module.hpAudio; if (!A) return 0;
  var list = A.playing[UTF8ToString(name)];
  return list && list.length ? 1 : 0;
});

// A new piece crossfades in over half a second; "" fades to silence.
EM_JS(void, hp_web_audio_music, (const char* name), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  var n = UTF8ToString(name);
  if (n === A.wanted) return;
  A.wanted = n;
  A.layer = 0;
  if (!n) return A.stopCurrent(0.5);
  A.start(A.fileOf(n), 0, A.current ? 0.5 : 0);
});

// The endless theme's layers share their bars: the next one comes in where the last one is.
EM_JS(void, hp_web_audio_layer, (int layer), {
  var A = Module.hpAudio; if (!A || !A.ctx || layer === A.layer) return;
  A.layer = layer;
  var file = A.fileOf(A.wanted);
  if (!A.current || A.current.file === file) return;
  A.start(file, A.ctx.currentTime - A.current.began, 0.3);
});

EM_JS(void, hp_web_audio_levels, (double music, double effects, int muted), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  A.volume = music; A.muted = !!muted; A.effectsVolume = effects;
  A.effects.gain.value = muted || A.paused ? 0 : effects;
  A.setBus();
});

EM_JS(void, hp_web_audio_level, (double level), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  A.level = level;
  A.setBus();
});

EM_JS(void, hp_web_audio_duck, (double level, double seconds), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  var now = A.ctx.currentTime, g = A.duck.gain;
  g.cancelScheduledValues(now);
  g.setTargetAtTime(level, now, 0.05);
  g.setTargetAtTime(1, now + seconds, 0.3);
});

EM_JS(void, hp_web_audio_stinger, (const char* name), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  var n = UTF8ToString(name);
  A.fetchMusic(n, function(buf) {
    var s = A.ctx.createBufferSource(); s.buffer = buf; s.connect(A.stingers); s.start();
    var now = A.ctx.currentTime, g = A.duck.gain;
    g.cancelScheduledValues(now);
    g.setTargetAtTime(0.3, now, 0.05);
    g.setTargetAtTime(1, now + Math.max(0, buf.duration - 0.8), 0.3);
  });
});

// Effects go quiet while paused (they are short); the shell only lowers the music.
EM_JS(void, hp_web_audio_pause, (int paused), {
  var A = Module.hpAudio; if (!A || !A.ctx) return;
  A.paused = !!paused;
  A.effects.gain.value = paused || A.muted ? 0 : A.effectsVolume;
});

// The browser's own modal prompt: it blocks the page as a modal prompt should.
EM_JS(char*, hp_web_prompt, (const char* question, const char* def), {
  var a = window.prompt(UTF8ToString(question), UTF8ToString(def));
  if (a === null) return 0;
  var n = lengthBytesUTF8(a) + 1, p = _malloc(n);
  stringToUTF8(a, p, n);
  return p;
});

EM_JS(int, hp_web_fullscreen, (int on), {
  try {
    if (on && !document.fullscreenElement) document.documentElement.requestFullscreen();
    if (!on && document.fullscreenElement) document.exitFullscreen();
  } catch (e) {}
  return document.fullscreenElement ? 1 : 0;
});
// clang-format on

namespace {

// The desktop names keys as its window library does ("Left", "Space",
// "Return"); the bindings in settings.ini use those names, so the page's
// keys are named the same way.
std::string key_name(const EmscriptenKeyboardEvent& e) {
  static const std::map<std::string, std::string> by_code = {{"ArrowLeft", "Left"},
                                                             {"ArrowRight", "Right"},
                                                             {"ArrowUp", "Up"},
                                                             {"ArrowDown", "Down"},
                                                             {"Space", "Space"},
                                                             {"Enter", "Return"},
                                                             {"NumpadEnter", "Keypad Enter"},
                                                             {"Backspace", "Backspace"},
                                                             {"Escape", "Escape"},
                                                             {"Tab", "Tab"},
                                                             {"ShiftLeft", "Left Shift"},
                                                             {"ShiftRight", "Right Shift"},
                                                             {"ControlLeft", "Left Ctrl"},
                                                             {"ControlRight", "Right Ctrl"},
                                                             {"AltLeft", "Left Alt"},
                                                             {"AltRight", "Right Alt"},
                                                             {"F11", "F11"}};
  std::string code = e.code;
  auto it = by_code.find(code);
  if (it != by_code.end()) return it->second;
  if (code.size() == 4 && code.rfind("Key", 0) == 0) return code.substr(3);    // KeyA -> A
  if (code.size() == 6 && code.rfind("Digit", 0) == 0) return code.substr(5);  // Digit1 -> 1
  if (code.size() == 7 && code.rfind("Numpad", 0) == 0) return "Keypad " + code.substr(6);
  return e.key;
}

// A letter or digit no binding names sends itself, as on the desktop.
int raw_key(const std::string& name) {
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return std::toupper(static_cast<unsigned char>(name[0]));
  return -1;
}

class WebAudio : public Audio {
 public:
  void load(const std::string& asset_dir) {
    hp_web_audio_start();
    for (const char* kind : {"sounds", "music"}) {
      std::string text;
      if (!read_file(asset_dir + "/" + kind + ".json", text)) continue;
      try {
        auto j = nlohmann::json::parse(text);
        for (auto& [name, spec] : j.items()) {
          std::string path = asset_dir + "/" + spec.at("file").get<std::string>();
          hp_web_audio_add(kind[0] == 'm' ? 1 : 0, name.c_str(), path.c_str());
        }
      } catch (const std::exception&) {
      }
    }
  }
  void play(const std::string& name) override { hp_web_audio_play(name.c_str()); }
  void stop(const std::string& name) override { hp_web_audio_stop(name.c_str()); }
  bool playing(const std::string& name) const override { return hp_web_audio_playing(name.c_str()) != 0; }
};

class WebBackend : public Backend {
 public:
  WebBackend(const SpriteBank& bank, const std::string& asset_dir, std::vector<ScriptedEvent> script, bool listen)
      : renderer_(bank, fonts_), script_(std::move(script)) {
    std::string err = fonts_.load(asset_dir);
    if (!err.empty()) rt().debug().message(err);
    if (!listen) return;  // a replay check takes no input and makes no sound
    audio_.load(asset_dir);
    const char* win = EMSCRIPTEN_EVENT_TARGET_WINDOW;
    emscripten_set_keydown_callback(win, this, true, &WebBackend::on_key);
    emscripten_set_keyup_callback(win, this, true, &WebBackend::on_key);
    emscripten_set_mousedown_callback("#canvas", this, true, &WebBackend::on_mouse);
    emscripten_set_mouseup_callback(win, this, true, &WebBackend::on_mouse);
    emscripten_set_mousemove_callback(win, this, false, &WebBackend::on_mouse);
    emscripten_set_wheel_callback("#canvas", this, true, &WebBackend::on_wheel);
    emscripten_set_touchstart_callback("#canvas", this, true, &WebBackend::on_touch);
    emscripten_set_touchend_callback("#canvas", this, true, &WebBackend::on_touch);
    emscripten_set_touchmove_callback("#canvas", this, true, &WebBackend::on_touch);
    emscripten_set_touchcancel_callback("#canvas", this, true, &WebBackend::on_touch);
    emscripten_set_blur_callback(win, this, false, &WebBackend::on_blur);
    emscripten_set_visibilitychange_callback(this, false, &WebBackend::on_visibility);
  }
  ~WebBackend() override {
    for (const char* target : {EMSCRIPTEN_EVENT_TARGET_WINDOW, "#canvas"}) {
      emscripten_set_keydown_callback(target, nullptr, true, nullptr);
      emscripten_set_keyup_callback(target, nullptr, true, nullptr);
      emscripten_set_mousedown_callback(target, nullptr, true, nullptr);
      emscripten_set_mouseup_callback(target, nullptr, true, nullptr);
      emscripten_set_mousemove_callback(target, nullptr, false, nullptr);
      emscripten_set_wheel_callback(target, nullptr, true, nullptr);
      emscripten_set_touchstart_callback(target, nullptr, true, nullptr);
      emscripten_set_touchend_callback(target, nullptr, true, nullptr);
      emscripten_set_touchmove_callback(target, nullptr, true, nullptr);
      emscripten_set_touchcancel_callback(target, nullptr, true, nullptr);
    }
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    emscripten_set_visibilitychange_callback(nullptr, false, nullptr);
  }

  bool poll(long frame, std::vector<InputEvent>& out) override {
    for (auto& s : script_)
      if (s.frame == frame) out.push_back(s.event);
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
    return true;
  }
  Renderer& renderer() override { return rendering_ ? static_cast<Renderer&>(renderer_) : null_; }
  void set_rendering(bool on) override {
    rendering_ = on;
    if (rt().backend() == this) rt().draw().set_renderer(&renderer());
  }
  Audio& audio() override { return audio_; }
  // The browser shows the canvas when the animation frame returns.
  void present() override {}
  bool screenshot(const std::string&) override { return false; }
  // The browser's dialog cannot show what will be kept while typing; the
  // game says so after the answer.
  bool prompt(const std::string& question, const std::string& def, std::string& answer, const PromptFilter&) override {
    auto& pending = rt().input().pending_text();
    if (!pending.empty()) {
      answer = pending.front();
      pending.erase(pending.begin());
      return true;
    }
    char* a = hp_web_prompt(question.c_str(), def.c_str());
    // The dialog took the page's focus for a moment; that is no reason to pause.
    prompted_at_ = emscripten_get_now();
    if (!a) return false;
    answer = a;
    free(a);
    return true;
  }
  bool headless() const override { return false; }

  void apply_settings(const Settings& s) override {
    std::vector<InputEvent> ignored;
    binder_.release_all(ignored);
    binder_.set_bindings(s.bindings);
    hp_web_audio_levels(s.music_volume, s.effects_volume, s.mute ? 1 : 0);
    if (s.fullscreen != fullscreen_) fullscreen_ = hp_web_fullscreen(s.fullscreen ? 1 : 0) != 0 || s.fullscreen;
  }
  bool take_fullscreen_toggle() override { return std::exchange(fullscreen_toggled_, false); }
  bool take_focus_lost() override {
    bool lost = focus_lost_;
    focus_lost_ = false;
    return lost;
  }
  void set_capture(bool on) override {
    capturing_ = on;
    captured_.clear();
  }
  std::string take_captured() override {
    std::string c = captured_;
    if (!c.empty()) capturing_ = false;
    captured_.clear();
    return c;
  }
  // The page's animation frames pace the loop.
  bool vsync() const override { return true; }
  void pause_audio(bool paused) override { hp_web_audio_pause(paused ? 1 : 0); }
  void play_music(const std::string& name) override { hp_web_audio_music(name.c_str()); }
  void set_music_layer(int layer) override { hp_web_audio_layer(layer); }
  void set_music_level(double level) override { hp_web_audio_level(level); }
  void duck_music(double level, double seconds) override { hp_web_audio_duck(level, seconds); }
  void play_stinger(const std::string& name) override { hp_web_audio_stinger(name.c_str()); }
  void set_view_offset(int dx, int dy) override { renderer_.set_offset(dx, dy); }

 private:
  static EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* e, void* self) {
    auto* b = static_cast<WebBackend*>(self);
    if (e->repeat) return EM_TRUE;
    const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
    std::string name = key_name(*e);
    if (name == "F11") {
      if (down) b->fullscreen_toggled_ = true;  // the shell switches it and keeps the option
      return EM_TRUE;
    }
    const std::string source = "key:" + name;
    if (down && b->capturing_ && b->captured_.empty()) {
      b->captured_ = source;
      return EM_TRUE;
    }
    bool bound = down ? b->binder_.press(source, b->queue_) : b->binder_.release(source, b->queue_);
    if (!bound) {
      int k = raw_key(name);
      if (k < 0) return EM_FALSE;  // the browser keeps its own keys (reload, devtools)
      b->queue_.push_back(InputEvent::of(down ? InputEvent::key_down : InputEvent::key_up, k));
    }
    return EM_TRUE;
  }

  static void to_gui(double client_x, double client_y, double& gx, double& gy) {
    double box[4];
    hp_web_canvas_box(box);
    double w = std::max(1.0, box[2]), h = std::max(1.0, box[3]);
    letterbox_to_gui((client_x - box[0]) / w, (client_y - box[1]) / h, static_cast<int>(w), static_cast<int>(h), gx,
                     gy);
  }

  static EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* e, void* self) {
    auto* b = static_cast<WebBackend*>(self);
    if (type != EMSCRIPTEN_EVENT_MOUSEMOVE && e->button != 0) return EM_FALSE;
    double gx, gy;
    to_gui(e->clientX, e->clientY, gx, gy);
    InputEvent::Type t = type == EMSCRIPTEN_EVENT_MOUSEDOWN ? InputEvent::pointer_down
                         : type == EMSCRIPTEN_EVENT_MOUSEUP ? InputEvent::pointer_up
                                                            : InputEvent::pointer_move;
    if (t == InputEvent::pointer_up && !b->mouse_down_) return EM_FALSE;
    b->mouse_down_ = t == InputEvent::pointer_down ? true : t == InputEvent::pointer_up ? false : b->mouse_down_;
    b->queue_.push_back(InputEvent::of(t, 0, gx, gy));
    return t == InputEvent::pointer_move ? EM_FALSE : EM_TRUE;
  }

  // The wheel turns into the menu's up and down keys, one step a notch.
  static EM_BOOL on_wheel(int, const EmscriptenWheelEvent* e, void* self) {
    auto* b = static_cast<WebBackend*>(self);
    if (e->deltaY == 0) return EM_FALSE;
    int k = e->deltaY > 0 ? key::down : key::up;
    b->queue_.push_back(InputEvent::of(InputEvent::key_down, k));
    b->queue_.push_back(InputEvent::of(InputEvent::key_up, k));
    return EM_TRUE;
  }

  // Each finger is its own touch, numbered from 1 by the lowest free number.
  static EM_BOOL on_touch(int type, const EmscriptenTouchEvent* e, void* self) {
    auto* b = static_cast<WebBackend*>(self);
    for (int i = 0; i < e->numTouches; ++i) {
      const EmscriptenTouchPoint& t = e->touches[i];
      if (!t.isChanged) continue;
      auto it = b->fingers_.find(t.identifier);
      if (it == b->fingers_.end()) {
        if (type != EMSCRIPTEN_EVENT_TOUCHSTART) continue;
        int id = 1;
        while (std::any_of(b->fingers_.begin(), b->fingers_.end(), [&](const auto& f) { return f.second == id; })) ++id;
        if (id > 10) continue;
        it = b->fingers_.emplace(t.identifier, id).first;
      }
      double gx, gy;
      to_gui(t.clientX, t.clientY, gx, gy);
      const bool up = type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL;
      InputEvent::Type kind = type == EMSCRIPTEN_EVENT_TOUCHSTART ? InputEvent::pointer_down
                              : up                                ? InputEvent::pointer_up
                                                                  : InputEvent::pointer_move;
      b->queue_.push_back(InputEvent::touch(kind, it->second, gx, gy));
      if (up) b->fingers_.erase(it);
    }
    return EM_TRUE;  // no mouse events made up from the touches
  }

  static EM_BOOL on_blur(int, const EmscriptenFocusEvent*, void* self) {
    static_cast<WebBackend*>(self)->lose_focus();
    return EM_FALSE;
  }
  static EM_BOOL on_visibility(int, const EmscriptenVisibilityChangeEvent* e, void* self) {
    if (e->hidden) static_cast<WebBackend*>(self)->lose_focus();
    return EM_FALSE;
  }
  void lose_focus() {
    if (emscripten_get_now() - prompted_at_ < 1000) return;
    focus_lost_ = true;
    binder_.release_all(queue_);  // keys let go elsewhere never come back up here
    for (auto& [id, finger] : fingers_) queue_.push_back(InputEvent::touch(InputEvent::pointer_up, finger, -1, -1));
    fingers_.clear();
    if (mouse_down_) queue_.push_back(InputEvent::of(InputEvent::pointer_up, 0, -1, -1));
    mouse_down_ = false;
  }

  FontCache fonts_;
  CanvasRenderer renderer_;
  NullRenderer null_;
  bool rendering_ = true;
  WebAudio audio_;
  std::vector<ScriptedEvent> script_;
  std::vector<InputEvent> queue_;
  std::map<long, int> fingers_;
  Binder binder_;
  bool mouse_down_ = false;
  bool focus_lost_ = false;
  bool fullscreen_ = false;
  bool fullscreen_toggled_ = false;
  bool capturing_ = false;
  std::string captured_;
  double prompted_at_ = -1e9;
};

}  // namespace

std::unique_ptr<Backend> make_web_backend(const SpriteBank& bank, const std::string& asset_dir,
                                          std::vector<ScriptedEvent> script, bool listen) {
  return std::make_unique<WebBackend>(bank, asset_dir, std::move(script), listen);
}

}  // namespace hp
