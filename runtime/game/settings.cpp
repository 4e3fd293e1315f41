#include "settings.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"

namespace hp {

namespace {

// Sections and "key = value" lines only; anything else marks the file damaged.
bool well_formed(const std::string& text, int& bad_line) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == ';' || line[a] == '#') continue;
    if (line[a] == '[' ? line.find(']', a) == std::string::npos : line.find('=') == std::string::npos) {
      bad_line = n;
      return false;
    }
    for (unsigned char c : line)
      if (c < 0x20 && c != '\t') {
        bad_line = n;
        return false;
      }
  }
  return true;
}

struct Reader {
  const IniFile& ini;
  std::string fault;
  void volume(const char* key, double& v) {
    std::string s = ini.read_string("audio", key, "");
    if (s.empty()) return;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d) || d < 0 || d > 1)
      note(std::string("audio.") + key);
    else
      v = d;
  }
  void flag(const char* section, const char* key, bool& v) {
    std::string s = ini.read_string(section, key, "");
    if (s.empty()) return;
    if (s == "1" || s == "on" || s == "true")
      v = true;
    else if (s == "0" || s == "off" || s == "false")
      v = false;
    else
      note(std::string(section) + "." + key);
  }
  void note(const std::string& what) {
    if (fault.empty()) fault = what;
  }
};

}  // namespace

Settings load_settings(const std::string& data_dir, std::string& note) {
  note.clear();
  Settings s;
  const std::string path = data_path(data_dir, settings_file);
  std::string text;
  if (!read_file(path, text)) return s;
  int bad_line = 0;
  if (!well_formed(text, bad_line)) {
    note = path + ": line " + std::to_string(bad_line) + " is not a setting; using the default options";
    return s;
  }
  IniFile ini(path);
  Reader r{ini, {}};
  r.volume("music", s.music_volume);
  r.volume("effects", s.effects_volume);
  r.flag("audio", "mute", s.mute);
  r.flag("video", "fullscreen", s.fullscreen);
  r.flag("video", "vsync", s.vsync);
  std::string scaling = ini.read_string("video", "scaling", "");
  if (scaling == "integer")
    s.integer_scaling = true;
  else if (scaling == "fit")
    s.integer_scaling = false;
  else if (!scaling.empty())
    r.note("video.scaling");
  r.flag("feedback", "shake", s.shake);
  r.flag("feedback", "flashes", s.flashes);
  for (int i = 0; i < remappable_actions; ++i) {
    Action a = static_cast<Action>(i);
    if (!ini.key_exists("bindings", action_name(a))) continue;
    Bindings b = s.bindings;
    if (b.set_text(a, ini.read_string("bindings", action_name(a), "")))
      s.bindings = b;
    else
      r.note(std::string("bindings.") + action_name(a));
  }
  if (!r.fault.empty()) note = path + ": " + r.fault + " is not understood; using its default";
  return s;
}

bool save_settings(const std::string& data_dir, const Settings& s) {
  if (!ensure_dir(data_dir)) return false;
  const std::string path = data_path(data_dir, settings_file);
  // Written whole: a damaged file must not leave lines behind.
  std::ostringstream out;
  auto num = [](double v) {
    std::ostringstream o;
    o << std::round(v * 100) / 100;
    return o.str();
  };
  out << "[audio]\nmusic = " << num(s.music_volume) << "\neffects = " << num(s.effects_volume)
      << "\nmute = " << (s.mute ? 1 : 0) << "\n\n[video]\nfullscreen = " << (s.fullscreen ? 1 : 0)
      << "\nscaling = " << (s.integer_scaling ? "integer" : "fit") << "\nvsync = " << (s.vsync ? 1 : 0)
      << "\n\n[feedback]\nshake = " << (s.shake ? 1 : 0) << "\nflashes = " << (s.flashes ? 1 : 0) << "\n\n[bindings]\n";
  for (int i = 0; i < remappable_actions; ++i)
    out << action_name(static_cast<Action>(i)) << " = " << s.bindings.text(static_cast<Action>(i)) << "\n";
  return write_file_atomic(path, out.str());
}

}  // namespace hp
