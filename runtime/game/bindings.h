// What the player's keys and pad buttons mean. Each action sends one of the
// game's key codes; every remappable action takes any number of sources
// ("key:NAME" for a keyboard key by its name, "pad:NAME" for a pad button or
// a stick direction such as "pad:leftx-"). Menu moves (up, down, confirm)
// keep fixed sources so that a bad remap can always be undone.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/engine/input.h"

namespace hp {

namespace key {
constexpr int pause = 19;  // the desktop shell's; the play never sees it
}

enum class Action { left, right, fire, back, pause, up, down, confirm };
constexpr int remappable_actions = 5;  // left .. pause
constexpr int action_count = 8;

// The game key code an action sends (pause sends key::pause, which the play
// never reads: the desktop shell takes it).
int action_code(Action a);
// The name used in settings.ini and on the options screen ("left", "fire", ...).
const char* action_name(Action a);

// Whether a source ("key:Space", "pad:a") names a key or button that exists;
// the desktop backend's check is known_source() (runtime/source_names.h).
using SourceCheck = std::function<bool(const std::string&)>;

class Bindings {
 public:
  // Arrows, A/D, space, J, Z, Backspace; Escape and P pause; d-pad, left
  // stick, south fires, east is back, Start pauses.
  static Bindings defaults();

  const std::vector<std::string>& sources(Action a) const { return sources_[static_cast<int>(a)]; }
  // Binds a source to a remappable action; it leaves any other action it had.
  void bind(Action a, const std::string& source);
  void clear(Action a);
  // The actions a source triggers (fixed menu sources included).
  std::vector<Action> actions_of(const std::string& source) const;

  // "key:Left, key:A, pad:dpleft": the settings.ini form.
  std::string text(Action a) const;
  // Reads that form; false (and nothing changed) when a token is not a
  // source, or one that `known` (when given) does not know, which then lands
  // in refused.
  bool set_text(Action a, const std::string& text, const SourceCheck& known = {}, std::string* refused = nullptr);

  // Escape used to be a back key and P the only pause key: a settings file
  // that still holds exactly those defaults takes the new ones.
  void forget_old_escape();

  bool operator==(const Bindings&) const = default;

 private:
  std::array<std::vector<std::string>, action_count> sources_;
};

// What a hint calls the keys of an action ("Space", "Left or A", "Esc or P"):
// its keyboard keys, at most `most`, else its pad buttons ("pad B").
std::string binding_name(const Bindings& b, Action a, int most = 2);

// Turns source presses and releases into the game's key events. Two sources
// of one action may be held at once (an arrow and a d-pad): the action's key
// goes up only when the last of them is released.
class Binder {
 public:
  // New bindings forget what was held: the caller lets the game's keys go.
  void set_bindings(const Bindings& b) {
    bindings_ = b;
    down_.clear();
    count_.clear();
  }
  const Bindings& bindings() const { return bindings_; }
  // True when the source is bound (its events were produced).
  bool press(const std::string& source, std::vector<InputEvent>& out);
  bool release(const std::string& source, std::vector<InputEvent>& out);
  bool held(int code) const;
  // Lets go of everything (a pad unplugged, the window lost).
  void release_all(std::vector<InputEvent>& out);
  // Releases every source whose name starts with prefix ("pad:" when a pad leaves).
  void release_prefix(const std::string& prefix, std::vector<InputEvent>& out);

 private:
  Bindings bindings_ = Bindings::defaults();
  std::set<std::string> down_;
  std::map<int, int> count_;  // code -> sources holding it
};

}  // namespace hp
