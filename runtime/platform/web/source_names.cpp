// The browser build's names of keys and pad buttons: those its backend sends
// (the desktop's names for the same keys), so settings.ini means the same in
// both and a misspelt name is refused in both.
#include "runtime/media/source_names.h"

#include <set>

namespace hp {

bool known_source(const std::string& source) {
  static const std::set<std::string> keys = {
      "Left",      "Right",     "Up",  "Down",       "Space",       "Return",    "Keypad Enter",
      "Backspace", "Escape",    "Tab", "Left Shift", "Right Shift", "Left Ctrl", "Right Ctrl",
      "Left Alt",  "Right Alt", "F1",  "F2",         "F3",          "F4",        "F5",
      "F6",        "F7",        "F8",  "F9",         "F10",         "F11",       "F12"};
  static const std::set<std::string> pads = {"a",
                                             "b",
                                             "x",
                                             "y",
                                             "back",
                                             "guide",
                                             "start",
                                             "leftstick",
                                             "rightstick",
                                             "leftshoulder",
                                             "rightshoulder",
                                             "dpup",
                                             "dpdown",
                                             "dpleft",
                                             "dpright"};
  static const std::set<std::string> axes = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
  if (source.rfind("key:", 0) == 0) {
    std::string n = source.substr(4);
    if (n.size() == 1) return n[0] > ' ' && n[0] < 127;
    if (n.rfind("Keypad ", 0) == 0 && n.size() == 8) return true;
    return keys.count(n) > 0;
  }
  if (source.rfind("pad:", 0) == 0) {
    std::string n = source.substr(4);
    if (pads.count(n)) return true;
    return n.size() > 1 && (n.back() == '+' || n.back() == '-') && axes.count(n.substr(0, n.size() - 1));
  }
  return false;
}

}  // namespace hp
