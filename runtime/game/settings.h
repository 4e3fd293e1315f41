// The player's options and key bindings, kept in settings.ini in the data
// folder and read at start. A missing file means the defaults; a damaged one
// gives the defaults for what cannot be read, with one line saying so, and is
// left as it is until the player saves new options.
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

// note is empty when the file read cleanly (or was missing).
Settings load_settings(const std::string& data_dir, std::string& note);
// Replaces settings.ini atomically; false when it could not be written.
bool save_settings(const std::string& data_dir, const Settings& s);

}  // namespace hp
