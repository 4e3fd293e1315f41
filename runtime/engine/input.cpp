/*
 * Turns raw input events into the key and pointer state of one frame, and parses text scripts into
 * events tagged with a frame number. At each frame boundary the last state is saved, events held
 * over are replayed ahead of the new ones, and the device state is updated from them. The held
 * keys are then that device state plus the keys of touch regions under the mouse or a finger.
 * Pressed and released come from comparing the saved state with the new one, so the saving must
 * come first.
 */
#include "input.h"

#include <cmath>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "entity.h"
#include "files.h"
#include "runtime.h"

namespace hp {

// The smaller ratio fits the whole field into the window, and the space left over is split evenly
// into two bars. With a field of 100 x 100 in a window of 300 x 200, scale is 2 and left is 50, so
// nx = 0 gives gx = -25, on the left bar. A window without size would give scale 0, hence the
// fallback to 1 before the division.
void letterbox_to_gui(double nx, double ny, int win_w, int win_h, double& gx, double& gy) {
  double scale = std::min(win_w / static_cast<double>(gui_width), win_h / static_cast<double>(gui_height));
  if (scale <= 0) scale = 1;
  double left = (win_w - gui_width * scale) / 2, top = (win_h - gui_height * scale) / 2;
  gx = (nx * win_w - left) / scale;
  gy = (ny * win_h - top) / scale;
}

// The result tells begin_frame whether the key or finger has used up its one change for this
// frame. Text, wheel and plain moves return false, so they do not hold back later events.
bool Input::apply(const InputEvent& e) {
  switch (e.type) {
    case InputEvent::key_down:
    case InputEvent::key_up: {
      bool down = e.type == InputEvent::key_down;
      // A repeated key-down for a key already down is no change, so auto-repeat does not make a
      // new press.
      if (!in(e.code) || phys_[e.code] == down) return false;
      phys_[e.code] = down;
      return true;
    }
    case InputEvent::pointer_down:
    case InputEvent::pointer_up:
    case InputEvent::pointer_move:
      break;
    case InputEvent::text:
      text_.push_back(e.text_answer);
      return false;
    case InputEvent::wheel:
      wheel_ += e.y;
      return false;
  }
  bool changed = false;
  if (e.finger == 0) {
    if (e.type != InputEvent::pointer_move) {
      bool down = e.type == InputEvent::pointer_down;
      changed = mouse_ != down;
      mouse_ = down;
    }
  } else {
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& t) { return t.finger == e.finger; });
    if (e.type == InputEvent::pointer_down && it == touches_.end()) {
      touches_.push_back({e.finger, e.x, e.y});
      // The pointer role goes to a finger only as it lands. When the primary finger lifts, others
      // still down do not take over; the next one to land does.
      if (primary_ == 0) primary_ = e.finger;
      changed = true;
    } else if (e.type == InputEvent::pointer_up && it != touches_.end()) {
      touches_.erase(it);
      changed = true;
    } else if (it != touches_.end()) {
      it->x = e.x;
      it->y = e.y;
    }
  }
  // A release updates the position too, so pointer_released_over tests the place where the finger
  // lifted. That is why primary_ is cleared only after this.
  if (e.finger == 0 || e.finger == primary_) {
    px_ = e.x;
    py_ = e.y;
  }
  if (e.finger != 0 && e.finger == primary_ && e.type == InputEvent::pointer_up) primary_ = 0;
  return changed;
}

void Input::begin_frame(const std::vector<InputEvent>& events) {
  was_held_ = held_;
  was_pointer_ = pointer_;
  wheel_ = 0;
  repressed_ = {};
  std::vector<InputEvent> batch;
  // The swap empties carried_, so this pass can fill it again for the next frame while it walks
  // the old events in their order.
  batch.swap(carried_);
  const std::size_t carried_count = batch.size();
  batch.insert(batch.end(), events.begin(), events.end());
  // Channels: key codes, then the mouse and the fingers after them.
  auto channel = [](const InputEvent& e) {
    // Key codes take 0 to 255, the mouse is 256 and finger 1 is 257.
    return e.type == InputEvent::key_down || e.type == InputEvent::key_up ? e.code : key_count + e.finger;
  };
  std::vector<int> changed, waiting, let_go;  // let_go: keys released by this frame's own events
  auto has = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) != v.end(); };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const InputEvent& e = batch[i];
    if (e.type == InputEvent::text || e.type == InputEvent::wheel) {
      apply(e);
      continue;
    }
    int ch = channel(e);
    // Moves are not edges: a press and the drag after it apply in the same frame, unless something
    // on that channel is already waiting.
    bool edge = e.type != InputEvent::pointer_move;
    // A key that this frame's own events let go and press again: a fresh
    // press now. (A release held over from a tap is seen on its own first.)
    if (e.type == InputEvent::key_down && in(e.code) && !has(waiting, ch) && has(let_go, ch) && !repressed_[e.code]) {
      apply(e);
      // The key was held before and is held after, so comparing frames would show nothing; this
      // mark is what makes key_pressed true.
      repressed_[e.code] = true;
      continue;
    }
    // Once one event of a channel waits, the later ones wait behind it to keep their order. Down,
    // up, down in one frame becomes a press now, the release next frame and the second press in
    // the frame after that.
    if (has(waiting, ch) || (edge && has(changed, ch))) {
      carried_.push_back(e);
      if (!has(waiting, ch)) waiting.push_back(ch);
      continue;
    }
    if (apply(e)) {
      changed.push_back(ch);
      if (e.type == InputEvent::key_up && i >= carried_count) let_go.push_back(ch);
    }
  }
  // Regions add keys to held_ and leave phys_ alone, so a region's key is let go as soon as the
  // finger slides out or the region is removed.
  held_ = phys_;
  pointer_ = mouse_ || primary_ != 0;
  // The right and bottom edges are outside, so a point on the border of two adjoining regions
  // presses just one of them.
  auto press_region = [&](double x, double y) {
    for (const TouchRegion& r : regions_)
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h && in(r.key)) held_[r.key] = true;
  };
  if (mouse_) press_region(px_, py_);
  for (const Touch& t : touches_) press_region(t.x, t.y);
}

bool Input::pointer_over(const Entity& e) const { return rt().point_in(e, px_, py_); }

// The previous state is cleared along with the current one, so the next frame reports no releases
// for keys that were held before the reset.
void Input::reset() {
  phys_ = {};
  held_ = {};
  was_held_ = {};
  repressed_ = {};
  pointer_ = was_pointer_ = mouse_ = false;
  primary_ = 0;
  touches_.clear();
  carried_.clear();
  regions_.clear();
  text_.clear();
}

// Events are appended to out as their lines pass, so after a fault out still holds those of the
// lines before it.
bool parse_input_text(const std::string& text, const std::string& origin, std::vector<ScriptedEvent>& out,
                      std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const std::string& why) {
    error = origin + ":" + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The cut comes before the event type is known, so a text answer ends at a '#' as well.
    size_t hash = line.find('#');
    std::string body = hash == std::string::npos ? line : line.substr(0, hash);
    std::istringstream ls(body);
    std::string frame_s, type;
    if (!(ls >> frame_s)) continue;  // blank or comment
    long frame;
    try {
      size_t used;
      // stol stops at the first character that is no digit: for "12x" used is 2 of 3 characters,
      // and the line is refused. Words and numbers too large for a long throw and end in the
      // catch.
      frame = std::stol(frame_s, &used);
      if (used != frame_s.size() || frame < 0) return fail("bad frame number '" + frame_s + "'");
    } catch (...) {
      return fail("bad frame number '" + frame_s + "'");
    }
    if (!(ls >> type)) return fail("missing event type");
    ScriptedEvent se;
    se.frame = frame;
    if (type == "key-down" || type == "key-up") {
      int code;
      if (!(ls >> code) || code < 0 || code >= Input::key_count) return fail("bad key code");
      se.event.type = type == "key-down" ? InputEvent::key_down : InputEvent::key_up;
      se.event.code = code;
    } else if (type == "pointer-down" || type == "pointer-up" || type == "pointer-move") {
      double x, y;
      if (!(ls >> x >> y)) return fail("bad pointer position");
      se.event.type = type == "pointer-down" ? InputEvent::pointer_down
                      : type == "pointer-up" ? InputEvent::pointer_up
                                             : InputEvent::pointer_move;
      se.event.x = x;
      se.event.y = y;
    } else if (type == "touch-down" || type == "touch-up" || type == "touch-move") {
      int finger;
      double x, y;
      if (!(ls >> finger) || finger < 1 || finger > 10) return fail("bad finger (1 to 10)");
      if (!(ls >> x >> y)) return fail("bad touch position");
      se.event = InputEvent::touch(type == "touch-down" ? InputEvent::pointer_down
                                   : type == "touch-up" ? InputEvent::pointer_up
                                                        : InputEvent::pointer_move,
                                   finger, x, y);
    } else if (type == "wheel") {
      double notches;
      if (!(ls >> notches) || !std::isfinite(notches) || std::fabs(notches) > 1000) return fail("bad wheel notches");
      se.event.type = InputEvent::wheel;
      se.event.y = notches;
    } else if (type == "text") {
      std::string rest;
      std::getline(ls, rest);
      // Only the separating space goes; further spaces belong to the answer. The continue skips
      // the check for extra words, since an answer may have several.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      se.event.type = InputEvent::text;
      se.event.text_answer = rest;
      out.push_back(se);
      continue;
    } else {
      return fail("unknown event type '" + type + "'");
    }
    std::string extra;
    if (ls >> extra) return fail("unexpected '" + extra + "'");
    out.push_back(se);
  }
  return true;
}

bool parse_input_script(const std::string& path, std::vector<ScriptedEvent>& out, std::string& error) {
  std::string text;
  if (!read_file(path, text)) {
    error = cannot_read(path);
    return false;
  }
  return parse_input_text(text, path, out, error);
}

}  // namespace hp
