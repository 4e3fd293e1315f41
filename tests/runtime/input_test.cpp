// Keys, the pointer and touches across frame boundaries, and input scripts.
#include <gtest/gtest.h>

#include "runtime/engine/input.h"

namespace hp {
namespace {

using E = InputEvent;

TEST(InputTest, HeldPressedReleasedAndTouchRegions) {
  Input in;
  in.add_touch_region({0, 0, 118, 480, key::left});
  in.begin_frame({InputEvent::of(InputEvent::key_down, key::space)});
  EXPECT_TRUE(in.key_pressed(key::space));
  EXPECT_TRUE(in.key_held(key::space));
  in.begin_frame({});
  EXPECT_FALSE(in.key_pressed(key::space));  // one press, one frame
  EXPECT_TRUE(in.key_held(key::space));
  in.begin_frame({InputEvent::of(InputEvent::key_up, key::space)});
  EXPECT_TRUE(in.key_released(key::space));
  // A held pointer inside a region holds its key; outside, nothing.
  in.begin_frame({InputEvent::of(InputEvent::pointer_down, 0, 50, 200)});
  EXPECT_TRUE(in.key_pressed(key::left));
  in.begin_frame({InputEvent::of(InputEvent::pointer_move, 0, 130, 200)});
  EXPECT_TRUE(in.key_released(key::left));
  EXPECT_TRUE(in.pointer_held());
  in.begin_frame({InputEvent::of(InputEvent::pointer_up, 0, 130, 200)});
  EXPECT_TRUE(in.pointer_released());
  EXPECT_FALSE(in.key_held(99999));  // out-of-range codes are simply not held
}

TEST(InputTest, ScriptLinesAndTheirFaults) {
  std::vector<ScriptedEvent> ev;
  std::string err;
  ASSERT_TRUE(parse_input_text(
      "# a comment\n5 key-down 32\n\n6 key-up 32\n7 pointer-down 10 20\n8 text Ann Lee\n9 touch-down 2 30 40\n", "s",
      ev, err))
      << err;
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].frame, 5);
  EXPECT_EQ(ev[2].event.x, 10);
  EXPECT_EQ(ev[2].event.finger, 0);  // the mouse
  EXPECT_EQ(ev[3].event.text_answer, "Ann Lee");
  EXPECT_EQ(ev[4].event.type, InputEvent::pointer_down);
  EXPECT_EQ(ev[4].event.finger, 2);
  EXPECT_EQ(ev[4].event.y, 40);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"x key-down 32", "s:1: bad frame number 'x'"},
      {"-1 key-down 32", "s:1: bad frame number '-1'"},
      {"1 key-down", "s:1: bad key code"},
      {"1 key-down 300", "s:1: bad key code"},
      {"\n1 jump 3", "s:2: unknown event type 'jump'"},
      {"1 pointer-up 3", "s:1: bad pointer position"},
      {"1 key-up 32 33", "s:1: unexpected '33'"},
      {"1 touch-down 0 10 10", "s:1: bad finger (1 to 10)"},
      {"1 touch-up 11 10 10", "s:1: bad finger (1 to 10)"},
      {"1 touch-move 2 10", "s:1: bad touch position"},
  };
  for (auto& [text, want] : bad) {
    ev.clear();
    EXPECT_FALSE(parse_input_text(text, "s", ev, err)) << text;
    EXPECT_EQ(err, want);
  }
}

// A tap whose down and up both arrive between two frames: pressed (and held)
// in the next frame, released in the one after.
TEST(InputTest, APressShorterThanAFrameIsSeen) {
  Input in;
  in.add_touch_region({682, 0, 118, 480, key::space});
  in.begin_frame({E::of(E::key_down, key::space), E::of(E::key_up, key::space)});
  EXPECT_TRUE(in.key_pressed(key::space));
  EXPECT_TRUE(in.key_held(key::space));
  in.begin_frame({});
  EXPECT_TRUE(in.key_released(key::space));
  in.begin_frame({});
  EXPECT_FALSE(in.key_held(key::space) || in.key_released(key::space));

  // A click: pressed, then released at the place it was let go.
  in.begin_frame({E::of(E::pointer_down, 0, 700, 100), E::of(E::pointer_up, 0, 705, 101)});
  EXPECT_TRUE(in.pointer_pressed());
  EXPECT_TRUE(in.key_pressed(key::space));  // the strip under it acts too
  EXPECT_EQ(in.pointer_x(), 700);
  in.begin_frame({});
  EXPECT_TRUE(in.pointer_released());
  EXPECT_TRUE(in.key_released(key::space));
  EXPECT_EQ(in.pointer_x(), 705);

  // What waits keeps its order behind the next frame's own events; other keys
  // are not held back.
  in.begin_frame({E::of(E::key_down, key::left), E::of(E::key_up, key::left), E::of(E::key_down, key::right)});
  EXPECT_TRUE(in.key_pressed(key::left));
  EXPECT_TRUE(in.key_pressed(key::right));
  in.begin_frame({E::of(E::key_down, key::left)});
  EXPECT_TRUE(in.key_released(key::left));  // the tap's release first
  in.begin_frame({});
  EXPECT_TRUE(in.key_pressed(key::left));  // then the next press
}

// A held key let go and pressed again within one frame (one line each in an
// input script) once showed its press only in the next frame.
TEST(InputTest, AKeyLetGoAndPressedAgainInOneFrameIsPressedInThatFrame) {
  Input in;
  in.begin_frame({E::of(E::key_down, key::space)});
  in.begin_frame({});
  ASSERT_FALSE(in.key_pressed(key::space));
  in.begin_frame({E::of(E::key_up, key::space), E::of(E::key_down, key::space)});
  EXPECT_TRUE(in.key_pressed(key::space));
  EXPECT_TRUE(in.key_held(key::space));
  EXPECT_FALSE(in.key_released(key::space));
  in.begin_frame({});
  EXPECT_FALSE(in.key_pressed(key::space));
  EXPECT_TRUE(in.key_held(key::space));
  // A third change in the same frame still waits for the next one.
  in.begin_frame({E::of(E::key_up, key::space), E::of(E::key_down, key::space), E::of(E::key_up, key::space)});
  EXPECT_TRUE(in.key_pressed(key::space));
  in.begin_frame({});
  EXPECT_TRUE(in.key_released(key::space));
}

// Two thumbs: one walks, the other fires; each lifts on its own.
TEST(InputTest, EachFingerIsItsOwnTouch) {
  Input in;
  in.add_touch_region({0, 0, 118, 480, key::left});
  in.add_touch_region({682, 0, 118, 480, key::space});
  in.begin_frame({E::touch(E::pointer_down, 1, 50, 300)});
  EXPECT_TRUE(in.key_held(key::left));
  in.begin_frame({E::touch(E::pointer_down, 2, 740, 300)});
  EXPECT_TRUE(in.key_held(key::left));
  EXPECT_TRUE(in.key_pressed(key::space));
  EXPECT_EQ(in.touch_count(), 2);
  EXPECT_EQ(in.pointer_x(), 50);  // the first finger is the pointer
  in.begin_frame({E::touch(E::pointer_move, 2, 745, 310)});
  EXPECT_EQ(in.pointer_x(), 50);
  in.begin_frame({E::touch(E::pointer_up, 2, 745, 310)});
  EXPECT_TRUE(in.key_released(key::space));
  EXPECT_TRUE(in.key_held(key::left));  // still walking
  EXPECT_TRUE(in.pointer_held());
  // A strip acts while any touch lies in it: lifting one of two leaves it held.
  in.begin_frame({E::touch(E::pointer_down, 3, 20, 100)});
  in.begin_frame({E::touch(E::pointer_up, 1, 50, 300)});
  EXPECT_TRUE(in.key_held(key::left));
  EXPECT_TRUE(in.pointer_released());  // the pointer's finger lifted
  in.begin_frame({E::touch(E::pointer_up, 3, 20, 100)});
  EXPECT_TRUE(in.key_released(key::left));
  EXPECT_EQ(in.touch_count(), 0);
}

TEST(InputTest, TouchesMapThroughTheLetterbox) {
  struct Case {
    double nx, ny;
    int w, h;
    double gx, gy;
  };
  const Case cases[] = {
      {0.5, 0.5, 800, 480, 400, 240},   // the field's own size
      {0, 0, 1600, 960, 0, 0},          // scaled, no bars
      {0.5, 0.5, 1920, 480, 400, 240},  // bars left and right
      {0, 0.5, 1600, 480, -400, 240},   // on the left bar: outside the field
      {0.5, 0.0, 800, 960, 400, -240},  // bars above and below
      {1.0, 0.75, 800, 960, 800, 480},
  };
  for (const Case& c : cases) {
    double gx, gy;
    letterbox_to_gui(c.nx, c.ny, c.w, c.h, gx, gy);
    EXPECT_DOUBLE_EQ(gx, c.gx) << c.w << "x" << c.h << " at " << c.nx;
    EXPECT_DOUBLE_EQ(gy, c.gy) << c.w << "x" << c.h << " at " << c.ny;
  }
}

}  // namespace
}  // namespace hp
