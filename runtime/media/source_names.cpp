#include "source_names.h"

#include <SDL.h>

namespace hp {

namespace {

// One UTF-8 encoded character past the control range: the name SDL gives a
// key that types it ("A", "1", "/", "Ö").
bool one_character(const std::string& s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || s.size() != len || (len == 1 && (c <= 0x20 || c == 0x7F))) return false;
  for (size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(s[i]) >> 6) != 0x2) return false;
  return true;
}

}  // namespace

bool known_source(const std::string& source) {
  if (source.rfind("key:", 0) == 0) {
    // Named keys by their scancode names, which need no keyboard map (the
    // headless game has none).
    std::string name = source.substr(4);
    return one_character(name) || SDL_GetScancodeFromName(name.c_str()) != SDL_SCANCODE_UNKNOWN;
  }
  if (source.rfind("pad:", 0) != 0) return false;
  std::string name = source.substr(4);
  if (SDL_GameControllerGetButtonFromString(name.c_str()) != SDL_CONTROLLER_BUTTON_INVALID) return true;
  if (name.size() < 2 || (name.back() != '+' && name.back() != '-')) return false;
  name.pop_back();
  return SDL_GameControllerGetAxisFromString(name.c_str()) != SDL_CONTROLLER_AXIS_INVALID;
}

}  // namespace hp
