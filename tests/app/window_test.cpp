// The shell on the real window backend under Xvfb: losing the window's focus
// pauses, keys go through the bindings (remapped ones too), and a pad
// plugged into SDL's virtual joystick drives the game.
#include <SDL.h>

#include <stdlib.h>

#include <filesystem>

#include "app/shell.h"
#include "play/play_fixture.h"
#include "play/player.h"
#include "runtime/engine/backend.h"

namespace hp::test {
namespace {

class Window : public PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    // A folder of this process's own: the same tests may run at once elsewhere.
    char tmpl[] = "/tmp/hookpop_test_XXXXXX";
    dir = mkdtemp(tmpl);
    r.set_data_dir(dir);
    std::string err;
    backend = make_sdl_backend(r.sprites(), "", {}, err);
    ASSERT_NE(backend, nullptr) << err;
    r.set_backend(backend.get());
    shell = std::make_unique<Shell>(r, *backend);
    shell->start();
    player = make<p1>(400, 372);
  }
  void TearDown() override {
    shell.reset();
    r.set_backend(nullptr);
    backend.reset();
    std::filesystem::remove_all(dir);
  }
  void push_key(SDL_Keycode k, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = k;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    SDL_PushEvent(&ev);
  }
  // Steps until n more logic frames ran (the shell paces them in real time).
  void logic_frames(int n) {
    const long until = r.frame() + n;
    for (int guard = 0; r.frame() < until && guard < 10 * n + 50; ++guard) shell->step();
  }
  std::string dir;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<Shell> shell;
  Handle<p1> player;
};

TEST_F(Window, LosingTheWindowFocusPauses) {
  logic_frames(2);
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&ev);
  shell->step();
  ASSERT_TRUE(shell->paused());
  const long at = r.frame();
  for (int i = 0; i < 20; ++i) shell->step();
  EXPECT_EQ(r.frame(), at);
  push_key(SDLK_p, true);  // P resumes
  push_key(SDLK_p, false);
  shell->step();
  EXPECT_FALSE(shell->paused());
}

TEST_F(Window, KeysGoThroughTheBindingsAndARemapTakesHold) {
  push_key(SDLK_a, true);  // A walks left out of the box
  logic_frames(5);
  push_key(SDLK_a, false);
  logic_frames(1);
  EXPECT_LT(player->x, 400);
  push_key(SDLK_j, true);  // J fires
  logic_frames(2);
  push_key(SDLK_j, false);
  EXPECT_EQ(r.count<hook>(), 1);
  for (hook* h : r.all<hook>()) h->destroy();
  logic_frames(1);

  Settings s = shell->settings();
  s.bindings.clear(Action::fire);
  s.bindings.bind(Action::fire, "key:K");
  shell->set_settings(s);
  push_key(SDLK_j, true);
  logic_frames(2);
  push_key(SDLK_j, false);
  EXPECT_EQ(r.count<hook>(), 0);
  push_key(SDLK_k, true);
  logic_frames(2);
  push_key(SDLK_k, false);
  EXPECT_EQ(r.count<hook>(), 1);
}

TEST_F(Window, PadPluggedInWhileRunningWalksThePlayerAndStartPauses) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                         SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(device, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(device);
  ASSERT_NE(joy, nullptr);
  logic_frames(2);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  SDL_JoystickUpdate();
  logic_frames(5);
  EXPECT_GT(player->x, 400);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickUpdate();
  shell->step();
  EXPECT_TRUE(shell->paused());
  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(device);
}

}  // namespace
}  // namespace hp::test
