/*
 * Reads the options out of an ini text and writes them back. Loading runs in stages that share one
 * Reader: scan fills its table of values, the typed helpers and the loops in load_settings take
 * entries from it, and unused then reports whatever nobody took. Each stage adds to the same list
 * of faults, which ends up as the note. Since the settings start at their defaults and change only
 * on an accepted value, a refused line needs no undoing. Saving writes the same sections and words
 * that loading accepts.
 */
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "runtime/engine/files.h"

namespace hp {

namespace {

// Strips spaces and tabs only; a text of nothing else gives an empty string, tested before the
// substr because both positions are then npos.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The file a line at a time, so that every line it cannot use is named with
// its number and the good lines beside it still count.
struct Reader {
  std::string path;
  std::vector<std::string> faults;
  // (section, key) -> (value, line); a key given twice counts as its last line.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, int>> values;

  void fault(int line, const std::string& what) {
    faults.push_back(path + ": line " + std::to_string(line) + ": " + what);
  }

  void scan(const std::string& text) {
    static const std::set<std::string> sections = {"audio", "video", "feedback", "bindings"};
    std::istringstream in(text);
    std::string line, section;
    // Starts true so that a key ahead of the first header gets past this test and is reported as
    // standing before any section.
    bool known_section = true;
    for (int n = 1; std::getline(in, line); ++n) {
      // Files with CRLF line ends would otherwise have every line refused for its control
      // character.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string t = trim(line);
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      bool control = false;
      // Tests the raw line, after comments have been skipped, so odd bytes in a comment do no
      // harm; a tab is allowed.
      for (unsigned char c : line) control = control || (c < 0x20 && c != '\t');
      if (control) {
        fault(n, "is not a setting (it holds control characters); left out");
        continue;
      }
      // A header without its closing bracket leaves the section before it in force, so the keys
      // that follow still count there.
      if (t[0] == '[') {
        if (t.back() != ']') {
          fault(n, "'" + t + "' is not a setting; left out");
          continue;
        }
        section = trim(t.substr(1, t.size() - 2));
        known_section = sections.count(section) > 0;
        if (!known_section) fault(n, "[" + section + "] is no section of the options; its lines are left out");
        continue;
      }
      // Splits at the first '=', so a value may hold another: "x = key:=" gives the key "x" and
      // the value "key:=".
      size_t eq = t.find('=');
      if (eq == std::string::npos) {
        fault(n, "'" + t + "' is not a setting; left out");
        continue;
      }
      if (!known_section) continue;  // named once, at its header
      std::string key = trim(t.substr(0, eq));
      if (section.empty()) {
        fault(n, "'" + key + "' stands before any section; left out");
        continue;
      }
      values[{section, key}] = {trim(t.substr(eq + 1)), n};
    }
  }

  // The value of section.key if the file gives one, and marks it as used.
  const std::pair<std::string, int>* take(const std::string& section, const std::string& key) {
    // The pointer handed back stays good because the table gains no entries once scan is done. The
    // key is marked as used whatever its value, so a value that is refused is reported once by bad
    // and not again by unused.
    auto it = values.find({section, key});
    if (it == values.end()) return nullptr;
    used.insert(it->first);
    return &it->second;
  }
  void bad(const std::string& section, const std::string& key, const std::pair<std::string, int>& v) {
    fault(v.second, section + "." + key + " = '" + v.first + "' is not understood; using its default");
  }

  void volume(const char* key, double& out) {
    auto* v = take("audio", key);
    if (!v) return;
    char* end = nullptr;
    double d = std::strtod(v->first.c_str(), &end);
    // An empty value needs its own test, as strtod reads it as 0 and stops at the end of the text.
    // "0.5x" fails on the leftover x, and "nan" on isfinite; out keeps its default in each case.
    if (v->first.empty() || *end != '\0' || !std::isfinite(d) || d < 0 || d > 1)
      bad("audio", key, *v);
    else
      out = d;
  }
  void flag(const char* section, const char* key, bool& out) {
    auto* v = take(section, key);
    if (!v) return;
    const std::string& s = v->first;
    if (s == "1" || s == "on" || s == "true")
      out = true;
    else if (s == "0" || s == "off" || s == "false")
      out = false;
    else
      bad(section, key, *v);
  }
  // Keys the game has no option for.
  void unused() {
    std::vector<std::pair<int, std::string>> left;
    for (auto& [k, v] : values)
      if (!used.count(k)) left.push_back({v.second, k.first + "." + k.second});
    // The table is ordered by section and key; sorting on the line number puts these reports in
    // file order.
    std::sort(left.begin(), left.end());
    for (auto& [line, name] : left) fault(line, name + " is no option; left out");
  }

  std::set<std::pair<std::string, std::string>> used;
};

}  // namespace

// Returns the defaults with an empty note when the file cannot be read. Otherwise the note lists
// the faults in the order they were found: those of the scan first, then refused values, then keys
// without an option.
Settings load_settings(const std::string& data_dir, std::string& note, const SourceCheck& known) {
  note.clear();
  Settings s;
  Reader r;
  r.path = data_path(data_dir, settings_file);
  std::string text;
  if (!read_file(r.path, text, ini_file_cap)) return s;
  r.scan(text);
  r.volume("music", s.music_volume);
  r.volume("effects", s.effects_volume);
  r.flag("audio", "mute", s.mute);
  r.flag("video", "fullscreen", s.fullscreen);
  r.flag("video", "vsync", s.vsync);
  if (auto* v = r.take("video", "scaling")) {
    if (v->first == "integer")
      s.integer_scaling = true;
    else if (v->first == "fit")
      s.integer_scaling = false;
    else
      r.bad("video", "scaling", *v);
  }
  r.flag("feedback", "shake", s.shake);
  r.flag("feedback", "flashes", s.flashes);
  for (int i = 0; i < remappable_actions; ++i) {
    Action a = static_cast<Action>(i);
    auto* v = r.take("bindings", action_name(a));
    if (!v) continue;
    // The change is tried on a copy, so a refused text cannot leave the real bindings half
    // altered.
    Bindings b = s.bindings;
    std::string refused;
    if (b.set_text(a, v->first, known, &refused))
      s.bindings = b;
    else if (!refused.empty())
      r.fault(v->second,
              std::string("bindings.") + action_name(a) + ": '" + refused + "' is no key or button; using its default");
    else
      r.bad("bindings", action_name(a), *v);
  }
  // Has to follow the last take: any key not yet asked for by then is reported as no option,
  // including a binding for an action outside the remappable range.
  r.unused();
  s.bindings.forget_old_escape();
  for (const std::string& f : r.faults) note += (note.empty() ? "" : "\n") + f;
  return s;
}

bool save_settings(const std::string& data_dir, const Settings& s) {
  if (!ensure_dir(data_dir)) return false;
  const std::string path = data_path(data_dir, settings_file);
  // Written whole: a damaged file must not leave lines behind.
  std::ostringstream out;
  // Two decimals are kept: 0.654 becomes 65.4, rounds to 65 and is written as 0.65.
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
