// Keyboard, pointer and touch input for one frame. Key codes are the game's
// (37 left, 39 right, 32 space, 87 W, 8 back); touch regions act as keys while
// any touch (or, on desktop, the held mouse) lies inside them. The pointer is
// the mouse or the first finger down; further fingers act on regions only.
// A press and its release that arrive between two frames are both seen: the
// press in one frame, the release in the next.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace hp {

class Entity;

namespace key {
constexpr int back = 8;
constexpr int enter = 13;
constexpr int space = 32;
constexpr int left = 37;
constexpr int up = 38;
constexpr int right = 39;
constexpr int down = 40;
constexpr int w = 87;
constexpr int f11 = 122;
}  // namespace key

struct TouchRegion {
  double x, y, w, h;
  int key;
};

// A raw event from a backend or an input script. Pointer events with a finger
// above 0 are touches, one finger each; finger 0 is the mouse.
struct InputEvent {
  enum Type { key_down, key_up, pointer_down, pointer_up, pointer_move, text, wheel } type = key_down;
  int code = 0;
  double x = 0, y = 0;
  int finger = 0;
  std::string text_answer;
  static InputEvent of(Type t, int code = 0, double x = 0, double y = 0) {
    InputEvent e;
    e.type = t;
    e.code = code;
    e.x = x;
    e.y = y;
    return e;
  }
  static InputEvent touch(Type t, int finger, double x, double y) {
    InputEvent e = of(t, 0, x, y);
    e.finger = finger;
    return e;
  }
};

// A touch at (nx, ny), normalised to a window of win_w x win_h, in GUI
// coordinates of the letterboxed field (outside the field when on a bar).
void letterbox_to_gui(double nx, double ny, int win_w, int win_h, double& gx, double& gy);

class Input {
 public:
  static constexpr int key_count = 256;

  // Frame boundary: applies the events that arrived since the last frame. An
  // event that would undo a change of the same key or finger already made in
  // this batch waits, with what follows it there, for the next frame, so a
  // tap within one frame is a press, then a release. A key let go and pressed
  // again within one frame is the one exception: it counts as pressed in
  // this frame (it once did only in the next).
  void begin_frame(const std::vector<InputEvent>& events);

  bool key_held(int code) const { return in(code) && held_[code]; }
  bool key_pressed(int code) const { return in(code) && held_[code] && (!was_held_[code] || repressed_[code]); }
  bool key_released(int code) const { return in(code) && !held_[code] && was_held_[code]; }

  // Keys down on the device itself, touch regions aside (what a recording of
  // the input must start from).
  bool key_down_physically(int code) const { return in(code) && phys_[code]; }

  double pointer_x() const { return px_; }
  double pointer_y() const { return py_; }
  bool pointer_held() const { return pointer_; }
  bool pointer_pressed() const { return pointer_ && !was_pointer_; }
  bool pointer_released() const { return !pointer_ && was_pointer_; }
  bool pointer_over(const Entity& e) const;
  bool pointer_released_over(const Entity& e) const { return pointer_released() && pointer_over(e); }
  bool pointer_held_over(const Entity& e) const { return pointer_held() && pointer_over(e); }
  int touch_count() const { return static_cast<int>(touches_.size()); }
  // Mouse-wheel notches turned this frame: positive away from the player
  // (up a list), negative towards. A wheel event's y holds its notches.
  double wheel() const { return wheel_; }

  void clear_touch_regions() { regions_.clear(); }
  void add_touch_region(const TouchRegion& r) { regions_.push_back(r); }
  const std::vector<TouchRegion>& touch_regions() const { return regions_; }

  // The answer that the next modal prompt gets (scripted input).
  std::vector<std::string>& pending_text() { return text_; }
  void reset();

 private:
  struct Touch {
    int finger;
    double x, y;
  };
  static bool in(int c) { return c >= 0 && c < key_count; }
  bool apply(const InputEvent& e);  // true when it changed what is held
  std::array<bool, key_count> phys_{}, held_{}, was_held_{};
  std::array<bool, key_count> repressed_{};  // let go and pressed again this frame
  bool mouse_ = false;
  int primary_ = 0;  // the finger that acts as the pointer, 0 for none
  bool pointer_ = false, was_pointer_ = false;
  double px_ = 0, py_ = 0;
  double wheel_ = 0;
  std::vector<Touch> touches_;
  std::vector<InputEvent> carried_;  // events held over for the next frame
  std::vector<TouchRegion> regions_;
  std::vector<std::string> text_;
};

// A scripted input file: one event a line, "FRAME key-down CODE" and so on.
struct ScriptedEvent {
  long frame;
  InputEvent event;
};
// Parses the script; on a fault returns false and sets error to "FILE:LINE: why".
bool parse_input_script(const std::string& path, std::vector<ScriptedEvent>& out, std::string& error);
bool parse_input_text(const std::string& text, const std::string& origin, std::vector<ScriptedEvent>& out,
                      std::string& error);

}  // namespace hp
