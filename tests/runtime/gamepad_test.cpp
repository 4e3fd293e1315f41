// Pads through SDL's virtual joystick, so no real pad is needed: plug one in,
// walk with the d-pad and the stick, fire with the south button, pull it out
// mid-walk and plug it in again.
#include "runtime/platform/sdl/gamepad.h"

#include "play/play_fixture.h"
#include "play/player.h"

namespace hp::test {
namespace {

class Gamepad : public PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    std::string err;
    ASSERT_TRUE(pads.start(err)) << err;
    player = make<p1>(400, 372);
  }
  void TearDown() override { unplug(); }
  void plug() {
    device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    joy = SDL_JoystickOpen(device);
    ASSERT_NE(joy, nullptr) << SDL_GetError();
    pump();
  }
  void unplug() {
    if (!joy) return;
    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(device);
    joy = nullptr;
    pump();
  }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
    pump();
  }
  void axis(SDL_GameControllerAxis a, Sint16 v) {
    SDL_JoystickSetVirtualAxis(joy, a, v);
    pump();
  }
  // SDL's queue through the pad layer into the game's next frame.
  void pump() {
    SDL_JoystickUpdate();
    SDL_Event ev;
    std::vector<InputEvent> out;
    while (SDL_PollEvent(&ev)) pads.handle(ev, binder, out);
    for (auto& e : out) r.push_event(e);
  }
  double walk(int n) {
    double x0 = player->x;
    frames(n);
    return player->x - x0;
  }

  Pads pads;
  Binder binder;
  int device = -1;
  SDL_Joystick* joy = nullptr;
  Handle<p1> player;
};

TEST_F(Gamepad, PadWalksFiresAndSurvivesReplugging) {
  plug();
  EXPECT_EQ(pads.count(), 1);

  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_LT(walk(10), 0);
  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  EXPECT_EQ(walk(5), 0);

  axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
  EXPECT_GT(walk(10), 0);
  axis(SDL_CONTROLLER_AXIS_LEFTX, 13000);  // still past the release point
  EXPECT_GT(walk(3), 0);
  axis(SDL_CONTROLLER_AXIS_LEFTX, 2000);  // back in the dead zone
  EXPECT_EQ(walk(5), 0);

  ASSERT_EQ(r.count<hook>(), 0);
  button(SDL_CONTROLLER_BUTTON_A, true);
  frames(1);
  EXPECT_EQ(r.count<hook>(), 1);
  button(SDL_CONTROLLER_BUTTON_A, false);

  // Pulled out mid-walk: the player stops instead of walking on forever.
  axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
  EXPECT_LT(walk(3), 0);
  unplug();
  EXPECT_EQ(pads.count(), 0);
  EXPECT_EQ(walk(5), 0);

  plug();
  EXPECT_EQ(pads.count(), 1);
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  EXPECT_GT(walk(5), 0);
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
}

TEST_F(Gamepad, KeyboardAndPadHeldTogetherReleaseOnlyWhenBothLetGo) {
  plug();
  std::vector<InputEvent> out;
  binder.press("key:Left", out);
  for (auto& e : out) r.push_event(e);
  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_LT(walk(3), 0);
  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  EXPECT_LT(walk(3), 0);  // the key still holds it
}

TEST_F(Gamepad, CaptureTakesTheNextPressForRemapping) {
  plug();
  std::string captured;
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_Y, 1);
  SDL_JoystickUpdate();
  SDL_Event ev;
  std::vector<InputEvent> out;
  while (SDL_PollEvent(&ev)) pads.handle(ev, binder, out, &captured);
  EXPECT_EQ(captured, "pad:y");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace hp::test
