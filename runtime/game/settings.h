// The player's options and key bindings, kept in settings.ini in the data
// folder and read at start. A missing file means the defaults; every line of
// a damaged one that cannot be used (not a setting, no such option, a value
// or a key name not understood) gives its default and a line saying so, the
// good lines beside it still count, and the file is left as it is until the
// player saves new options.
#pragma once
#include <string>

#include "bindings.h"

namespace hp {

struct Settings {
  double music_volume = 0.6;  // 0 .. 1
  double effects_volume = 1.0;
  bool mute = false;
  bool fullscreen = false;
  bool integer_scaling = false;  // whole-number zoom with borders, else fit the window
  bool vsync = true;
  bool shake = true;    // screen shake on big hits
  bool flashes = true;  // the death flash
  Bindings bindings = Bindings::defaults();

  bool operator==(const Settings&) const = default;
};

constexpr const char* settings_file = "settings.ini";

// note is empty when the file read cleanly (or was missing), else one line
// per fault ("PATH: line N: ..."). known, when given, tells key and button
// names the desktop knows from misspelt ones.
Settings load_settings(const std::string& data_dir, std::string& note, const SourceCheck& known = {});
// Replaces settings.ini atomically; false when it could not be written.
bool save_settings(const std::string& data_dir, const Settings& s);

}  // namespace hp
