/*
 * Turns input events into the key and pointer state of a frame, and reads scripted events from
 * text. begin_frame first saves the state of the frame before, then applies the new events, and
 * last works out which keys count as held, from real keys and touch regions together. The parser
 * yields the same kind of event, each tagged with the frame it belongs to.
 */
#include "input.h"

#include <fstream>
#include <sstream>

#include "entity.h"
#include "runtime.h"

namespace hp {

// To be called once a frame, even with no events: the was_ copies must hold the previous frame for
// a change to show.
void Input::begin_frame(const std::vector<InputEvent>& events) {
  was_held_ = held_;
  was_pointer_ = pointer_;
  for (const InputEvent& e : events) {
    switch (e.type) {
      case InputEvent::key_down:
        if (in(e.code)) phys_[e.code] = true;
        break;
      case InputEvent::key_up:
        if (in(e.code)) phys_[e.code] = false;
        break;
      case InputEvent::pointer_down:
        pointer_ = true;
        px_ = e.x;
        py_ = e.y;
        break;
      case InputEvent::pointer_up:
        pointer_ = false;
        px_ = e.x;
        py_ = e.y;
        break;
      case InputEvent::pointer_move:
        px_ = e.x;
        py_ = e.y;
        break;
      case InputEvent::text:
        text_.push_back(e.text_answer);
        break;
    }
  }
  // held_ is rebuilt from the real keys each frame and the regions only add to it. A pointer that
  // slides off a region thus lets go of its key without a key-up, while a key also held on the
  // keyboard stays down. Right and bottom edges are outside, so regions side by side never both
  // match.
  held_ = phys_;
  if (pointer_)
    for (const TouchRegion& r : regions_)
      if (px_ >= r.x && px_ < r.x + r.w && py_ >= r.y && py_ < r.y + r.h && in(r.key)) held_[r.key] = true;
}

bool Input::pointer_over(const Entity& e) const { return rt().point_in(e, px_, py_); }

void Input::reset() {
  phys_ = {};
  held_ = {};
  was_held_ = {};
  pointer_ = was_pointer_ = false;
  regions_.clear();
  text_.clear();
}

// Appends to out without clearing it, and events read before a faulty line stay there, so the
// result must be checked before out is used. Frames need not be in order.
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
    size_t hash = line.find('#');
    // The comment is cut before the event is read, so a text answer also ends at '#'.
    std::string body = hash == std::string::npos ? line : line.substr(0, hash);
    std::istringstream ls(body);
    std::string frame_s, type;
    if (!(ls >> frame_s)) continue;  // blank or comment
    long frame;
    try {
      size_t used;
      frame = std::stol(frame_s, &used);
      // stol stops quietly at the first non-digit: "12x" gives 12 with 2 of 3 characters used, and
      // is refused here. No number at all, or one too large, throws instead.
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
    } else if (type == "text") {
      std::string rest;
      std::getline(ls, rest);
      // Drops just the one space that separates the type from the answer; further leading spaces
      // belong to the answer, which may be empty.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      se.event.type = InputEvent::text;
      se.event.text_answer = rest;
      out.push_back(se);
      continue;
    } else {
      return fail("unknown event type '" + type + "'");
    }
    std::string extra;
    // Also catches a half-read number: "key-down 3.5" reads the code 3 and leaves ".5". Text
    // events have skipped this test, since their answer runs to the end of the line.
    if (ls >> extra) return fail("unexpected '" + extra + "'");
    out.push_back(se);
  }
  return true;
}

bool parse_input_script(const std::string& path, std::vector<ScriptedEvent>& out, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = path + ": cannot read";
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return parse_input_text(ss.str(), path, out, error);
}

}  // namespace hp
