// The desktop backend: a resizable window showing the 800 x 480 field scaled
// with letterboxing, keys and pads through the player's bindings, sound on
// SDL's audio device (sdl_audio.h). The desktop shell paces the frames.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "gamepad.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/game/settings.h"
#include "runtime/media/fonts.h"
#include "sdl_audio.h"
#include "sdl_renderer.h"

namespace hp {

namespace {

// Keys no binding names still reach the game as themselves: letters and
// digits by their codes (the W key, 87, ends a level in the rules).
int raw_key(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  return -1;
}

// SDL itself, quit last: every SDL object of the backend is a member declared
// after it, so it is gone before SDL_Quit runs.
struct SdlSession {
  SdlSession() = default;
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  ~SdlSession() { SDL_Quit(); }
};
struct WindowCloser {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererCloser {
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowCloser>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererCloser>;

class SdlBackend : public Backend {
 public:
  SdlBackend(std::unique_ptr<SdlSession> session, WindowPtr w, RendererPtr r, const SpriteBank& bank,
             const std::string& asset_dir, std::vector<ScriptedEvent> script)
      : session_(std::move(session)),
        window_(std::move(w)),
        sdl_(std::move(r)),
        renderer_(sdl_.get(), bank, fonts_),
        audio_(asset_dir),
        script_(std::move(script)) {
    std::string err = fonts_.load(asset_dir);
    if (!err.empty()) rt().debug().message(err);
    if (!pads_.start(err)) rt().debug().message("no game pads: " + err);
  }
  bool poll(long frame, std::vector<InputEvent>& out) override {
    for (auto& sc : script_)
      if (sc.frame == frame) out.push_back(sc.event);
    SDL_Event ev;
    bool open = true;
    while (SDL_PollEvent(&ev)) {
      if (pads_.handle(ev, binder_, out, capturing_ ? &captured_ : nullptr)) continue;
      switch (ev.type) {
        case SDL_QUIT:
          open = false;
          break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
          renderer_.invalidate();  // the canvas lost what it held
          break;
        case SDL_WINDOWEVENT:
          if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) renderer_.invalidate();
          if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            focus_lost_ = true;
            binder_.release_all(out);  // keys let go in another window never come back up here
          }
          break;
        case SDL_KEYDOWN:
          if (ev.key.repeat) break;
          if (ev.key.keysym.sym == SDLK_F11) {
            fullscreen_toggle_ = true;  // the shell applies it through the options
            break;
          }
          key(ev.key.keysym.sym, true, out);
          break;
        case SDL_KEYUP:
          key(ev.key.keysym.sym, false, out);
          break;
        // With a logical size set, SDL reports mouse positions in GUI space.
        // The mouse events SDL makes up from touches are left out: each finger
        // comes as its own touch below.
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (ev.button.button == SDL_BUTTON_LEFT && ev.button.which != SDL_TOUCH_MOUSEID)
            out.push_back(
                InputEvent::of(ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::pointer_down : InputEvent::pointer_up, 0,
                               static_cast<double>(ev.button.x), static_cast<double>(ev.button.y)));
          break;
        case SDL_MOUSEMOTION:
          if (ev.motion.which != SDL_TOUCH_MOUSEID)
            out.push_back(InputEvent::of(InputEvent::pointer_move, 0, static_cast<double>(ev.motion.x),
                                         static_cast<double>(ev.motion.y)));
          break;
        case SDL_MOUSEWHEEL:
          if (ev.wheel.which != SDL_TOUCH_MOUSEID && ev.wheel.y != 0)
            out.push_back(InputEvent::of(InputEvent::wheel, 0, 0,
                                         ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y));
          break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
          touch_event(ev.type, ev.tfinger, out);
          break;
        default:
          break;
      }
    }
    return open;
  }
  void apply_settings(const Settings& s) override {
    std::vector<InputEvent> ignored;  // the shell lets the game's keys go itself
    binder_.release_all(ignored);
    binder_.set_bindings(s.bindings);
    audio_.apply(s);
    if (s.fullscreen != fullscreen_) {
      fullscreen_ = s.fullscreen;
      SDL_SetWindowFullscreen(window_.get(), fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    SDL_RenderSetIntegerScale(sdl_.get(), s.integer_scaling ? SDL_TRUE : SDL_FALSE);
    // The window was made with vsync; changing it may rebuild the renderer's
    // surface, so only when it changes.
    if (s.vsync != vsync_ && SDL_RenderSetVSync(sdl_.get(), s.vsync ? 1 : 0) == 0) vsync_ = s.vsync;
  }
  bool take_fullscreen_toggle() override {
    bool t = fullscreen_toggle_;
    fullscreen_toggle_ = false;
    return t;
  }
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
  double refresh_rate() const override {
    SDL_DisplayMode mode;
    int d = SDL_GetWindowDisplayIndex(window_.get());
    if (d >= 0 && SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 60;
  }
  bool vsync() const override { return vsync_; }
  void pause_audio(bool paused) override { audio_.pause(paused); }
  void play_music(const std::string& name) override { audio_.music(name); }
  void set_music_layer(int layer) override { audio_.music_layer(layer); }
  void set_music_level(double level) override { audio_.set_music_level(level); }
  void duck_music(double level, double seconds) override { audio_.duck_music(level, seconds); }
  void play_stinger(const std::string& name) override { audio_.stinger(name); }
  void set_pitch_variation(bool on) override { audio_.set_pitch_variation(on); }
  void set_view_offset(int dx, int dy) override { renderer_.set_view_offset(dx, dy); }
  Renderer& renderer() override { return renderer_; }
  Audio& audio() override { return audio_; }
  void present() override {
    renderer_.present();
    if (!presented_) {
      presented_ = true;
      // For the start-up benchmark: when the first picture was handed to the
      // display, on the clock a shell's `date +%s%N` reads.
      if (std::getenv("HOOKPOP_FIRST_PRESENT_CLOCK")) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::fprintf(stderr, "first present at %.3f ms\n", static_cast<double>(ts.tv_sec) * 1e3 + ts.tv_nsec / 1e6);
      }
    }
    audio_.load_in_background();  // once the first frame is up; later calls do nothing
  }
  bool screenshot(const std::string& path) override {
    Image img;
    return renderer_.read_pixels(img) && save_png(path, img);
  }
  bool prompt(const std::string& question, const std::string& def, std::string& answer,
              const PromptFilter& kept) override;
  bool headless() const override { return false; }

 private:
  // Touch positions come normalised to the window; the field sits letterboxed in it.
  void touch_event(Uint32 type, const SDL_TouchFingerEvent& f, std::vector<InputEvent>& out) {
    auto it = fingers_.find(f.fingerId);
    if (it == fingers_.end()) {
      if (type != SDL_FINGERDOWN) return;
      int id = 1;  // the lowest number no finger down now has
      while (std::any_of(fingers_.begin(), fingers_.end(), [&](const auto& f) { return f.second == id; })) ++id;
      it = fingers_.emplace(f.fingerId, id).first;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    double gx, gy;
    letterbox_to_gui(f.x, f.y, w, h, gx, gy);
    InputEvent::Type t = type == SDL_FINGERDOWN ? InputEvent::pointer_down
                         : type == SDL_FINGERUP ? InputEvent::pointer_up
                                                : InputEvent::pointer_move;
    out.push_back(InputEvent::touch(t, it->second, gx, gy));
    if (type == SDL_FINGERUP) fingers_.erase(it);
  }

  // Destroyed in reverse: sounds, textures, fonts, renderer, window, SDL.
  std::unique_ptr<SdlSession> session_;
  WindowPtr window_;
  RendererPtr sdl_;
  FontCache fonts_;
  SdlRenderer renderer_;
  SdlAudio audio_;
  std::vector<ScriptedEvent> script_;
  std::map<SDL_FingerID, int> fingers_;  // SDL's finger ids -> the game's, 1 and up
  bool fullscreen_ = false;
  bool fullscreen_toggle_ = false;
  bool vsync_ = true;
  bool focus_lost_ = false;
  bool presented_ = false;
  bool capturing_ = false;
  std::string captured_;
  Binder binder_;
  Pads pads_;
  // A bound key sends its action; a letter or digit no binding names sends itself.
  void key(SDL_Keycode sym, bool down, std::vector<InputEvent>& out) {
    const std::string source = std::string("key:") + SDL_GetKeyName(sym);
    if (down && capturing_ && captured_.empty()) {
      captured_ = source;
      return;
    }
    if (down ? binder_.press(source, out) : binder_.release(source, out)) return;
    int k = raw_key(sym);
    if (k >= 0) out.push_back(InputEvent::of(down ? InputEvent::key_down : InputEvent::key_up, k));
  }
};

// A modal line prompt drawn over a dimmed field; Enter accepts, Escape cancels.
bool SdlBackend::prompt(const std::string& question, const std::string& def, std::string& answer,
                        const PromptFilter& kept) {
  auto& pending = rt().input().pending_text();
  if (!pending.empty()) {
    answer = pending.front();
    pending.erase(pending.begin());
    return true;
  }
  std::string text = def;
  SDL_StartTextInput();
  bool done = false, ok = false;
  while (!done) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) {
        done = true;
        rt().game_end();
      } else if (ev.type == SDL_TEXTINPUT) {
        if (text.size() < 64) text += ev.text.text;
      } else if (ev.type == SDL_KEYDOWN) {
        if (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER) {
          done = ok = true;
        } else if (ev.key.keysym.sym == SDLK_ESCAPE) {
          done = true;
        } else if (ev.key.keysym.sym == SDLK_BACKSPACE && !text.empty()) {
          // Drop one UTF-8 character.
          size_t i = text.size() - 1;
          while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
          text.erase(i);
        }
      }
    }
    // A card in the game's colours over the dimmed title sky.
    renderer_.begin_frame(0x302820);
    SpriteId sky = rt().sprites().find("bg_title");
    if (sky != no_sprite) renderer_.sprite(sky, 0, 0, 0, 1, 1, 0, 1, c_white);
    renderer_.rect(0, 0, gui_width, gui_height, c_black, 0.45, false);
    renderer_.rect(104, 150, 700, 334, 0x000000, 0.3, false);  // shadow
    renderer_.rect(100, 146, 696, 330, 0x804A2D, 1, false);    // blue frame
    renderer_.rect(110, 184, 686, 320, 0xE0F1F7, 1, false);    // cream panel
    renderer_.text("font0", "Your nickname", 398, 165, HAlign::center, VAlign::middle, 0xC0F3FF, 1);
    renderer_.text("font1", question, 398, 210, HAlign::center, VAlign::middle, 0x30221C, 1);
    renderer_.rect(150, 236, 646, 280, c_white, 1, false);
    renderer_.rect(150, 236, 646, 280, 0x8A7A5C, 1, true);
    bool blink = (SDL_GetTicks() / 500) % 2 == 0;
    // A long answer shows its end, where the typing is, inside the box.
    std::string shown = text;
    int w = 0, h = 0;
    while (!shown.empty() && fonts_.measure("font0", shown + "_", w, h) && w > 646 - 162 - 12) {
      size_t i = 1;
      while (i < shown.size() && (static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80) ++i;
      shown.erase(0, i);
    }
    renderer_.text("font0", shown + (blink ? "_" : " "), 162, 258, HAlign::left, VAlign::middle, 0x30221C, 1);
    if (kept) {
      // What will be kept, as it is typed: a filtered letter is no surprise.
      const std::string k = kept(text);
      const std::string line = k.empty() ? "Kept: nothing yet (letters A-Z and digits only)" : "Kept: " + k;
      renderer_.text("font1", line, 398, 293, HAlign::center, VAlign::middle, k == text ? 0x5A7A3A : 0x1C5AC8, 1);
      renderer_.text("font1", "Enter to accept, Esc to cancel", 398, 311, HAlign::center, VAlign::middle, 0x6A5E48, 1);
    } else {
      renderer_.text("font1", "Enter to accept, Esc to cancel", 398, 302, HAlign::center, VAlign::middle, 0x6A5E48, 1);
    }
    renderer_.end_frame();
    renderer_.present();
    SDL_Delay(16);
  }
  SDL_StopTextInput();
  if (ok) answer = text;
  return ok;
}

}  // namespace

std::unique_ptr<Backend> make_sdl_backend(const SpriteBank& bank, const std::string& asset_dir,
                                          std::vector<ScriptedEvent> script, std::string& error) {
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(forced && *forced) && !(x11 && *x11) && !(wayland && *wayland)) {
    error = "no display found (DISPLAY and WAYLAND_DISPLAY are unset); run with --headless to play without a window";
    return nullptr;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("cannot open a display (") + SDL_GetError() + "); run with --headless to play without a window";
    SDL_Quit();
    return nullptr;
  }
  auto session = std::make_unique<SdlSession>();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  WindowPtr w(SDL_CreateWindow("hookpop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, gui_width * 3 / 2,
                               gui_height * 3 / 2, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!w) {
    error = std::string("cannot open a window (") + SDL_GetError() + "); run with --headless to play without a window";
    return nullptr;
  }
  RendererPtr r(SDL_CreateRenderer(w.get(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
  if (!r) r.reset(SDL_CreateRenderer(w.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!r) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_RenderSetLogicalSize(r.get(), gui_width, gui_height);  // letterboxed scaling
  SDL_SetRenderDrawBlendMode(r.get(), SDL_BLENDMODE_BLEND);
  return std::make_unique<SdlBackend>(std::move(session), std::move(w), std::move(r), bank, asset_dir,
                                      std::move(script));
}

}  // namespace hp
