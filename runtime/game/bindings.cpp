/*
 * Keeps the table from actions to input sources and turns source presses into game key events.
 * Bindings edits the table and converts it to and from settings text, refusing changes to the
 * fixed menu actions. Binder looks each source up with actions_of(), then counts per key code how
 * many held sources press it. Only the first press and the last release of a code produce an
 * event.
 */
#include "bindings.h"

#include <algorithm>
#include <cctype>

namespace hp {

namespace {
// Both this table and codes are indexed by the value of Action, so their entries must follow the
// order of the enum.
constexpr std::array<const char*, action_count> names = {"left",  "right", "fire", "back",
                                                         "pause", "up",    "down", "confirm"};
constexpr std::array<int, action_count> codes = {key::left,  key::right, key::space, key::back,
                                                 key::pause, key::up,    key::down,  key::enter};

bool is_source(const std::string& s) {
  // Requires a prefix and at least one character after it, 63 characters in all at most.
  // source_label() relies on the prefix when it cuts off the first four.
  return (s.rfind("key:", 0) == 0 || s.rfind("pad:", 0) == 0) && s.size() > 4 && s.size() < 64;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
}  // namespace

int action_code(Action a) { return codes[static_cast<int>(a)]; }
const char* action_name(Action a) { return names[static_cast<int>(a)]; }

Bindings Bindings::defaults() {
  Bindings b;
  auto set = [&](Action a, std::vector<std::string> s) { b.sources_[static_cast<int>(a)] = std::move(s); };
  set(Action::left, {"key:Left", "key:A", "pad:dpleft", "pad:leftx-"});
  set(Action::right, {"key:Right", "key:D", "pad:dpright", "pad:leftx+"});
  set(Action::fire, {"key:Space", "key:J", "key:Z", "pad:a"});
  // Escape pauses, as on every desktop; Backspace and the pad's east button
  // keep the back key's meaning (hold to leave a play, press to quit the title).
  set(Action::back, {"key:Backspace", "pad:b"});
  set(Action::pause, {"key:Escape", "key:P", "pad:start"});
  set(Action::up, {"key:Up", "pad:dpup", "pad:lefty-"});
  set(Action::down, {"key:Down", "pad:dpdown", "pad:lefty+"});
  set(Action::confirm, {"key:Return", "key:Keypad Enter"});
  return b;
}

void Bindings::forget_old_escape() {
  auto& back = sources_[static_cast<int>(Action::back)];
  auto& pause = sources_[static_cast<int>(Action::pause)];
  // The comparison covers order as well as content, so a player who changed either list keeps both
  // as they are.
  if (back == std::vector<std::string>{"key:Backspace", "key:Escape", "pad:b"} &&
      pause == std::vector<std::string>{"key:P", "pad:start"}) {
    const Bindings d = defaults();
    back = d.sources(Action::back);
    pause = d.sources(Action::pause);
  }
}

namespace {
// "Escape" reads "Esc" in a hint; pad buttons read "pad A".
std::string source_label(const std::string& s) {
  std::string name = s.substr(4);
  if (s.rfind("pad:", 0) == 0) {
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "pad " + name;
  }
  if (name == "Escape") return "Esc";
  if (name == "Return") return "Enter";
  return name;
}
}  // namespace

std::string binding_name(const Bindings& b, Action a, int most) {
  std::vector<std::string> keys, pads;
  // Sorts the labels by device; pads are shown only if the action has no key at all.
  for (auto& s : b.sources(a)) (s.rfind("key:", 0) == 0 ? keys : pads).push_back(source_label(s));
  const std::vector<std::string>& use = keys.empty() ? pads : keys;
  if (use.empty()) return "(no key)";
  std::string out;
  for (int i = 0; i < most && i < static_cast<int>(use.size()); ++i) out += (i ? " or " : "") + use[i];
  return out;
}

void Bindings::bind(Action a, const std::string& source) {
  if (static_cast<int>(a) >= remappable_actions || !is_source(source)) return;
  // Takes the source from the remappable actions only, the target included, so binding it again
  // moves it to the end without a duplicate. Fixed menu sources stay, which is why one source can
  // trigger two actions.
  for (int i = 0; i < remappable_actions; ++i) {
    auto& v = sources_[i];
    v.erase(std::remove(v.begin(), v.end(), source), v.end());
  }
  sources_[static_cast<int>(a)].push_back(source);
}

void Bindings::clear(Action a) {
  if (static_cast<int>(a) < remappable_actions) sources_[static_cast<int>(a)].clear();
}

std::vector<Action> Bindings::actions_of(const std::string& source) const {
  std::vector<Action> out;
  for (int i = 0; i < action_count; ++i)
    if (std::find(sources_[i].begin(), sources_[i].end(), source) != sources_[i].end())
      out.push_back(static_cast<Action>(i));
  return out;
}

std::string Bindings::text(Action a) const {
  std::string out;
  for (auto& s : sources(a)) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Tokens gather in parsed and replace the old list only after the last one passes, so a refusal
// changes nothing. Empty tokens are skipped and repeats dropped: "key:A, ,key:A" gives one source,
// and an empty text unbinds the action.
bool Bindings::set_text(Action a, const std::string& text, const SourceCheck& known, std::string* refused) {
  if (static_cast<int>(a) >= remappable_actions) return false;
  std::vector<std::string> parsed;
  size_t start = 0;
  // With <=, a text ending in a comma gets one more pass with an empty token, which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string tok = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!tok.empty()) {
      if (!is_source(tok)) return false;
      if (known && !known(tok)) {
        if (refused) *refused = tok;
        return false;
      }
      if (std::find(parsed.begin(), parsed.end(), tok) == parsed.end()) parsed.push_back(tok);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  sources_[static_cast<int>(a)] = std::move(parsed);
  return true;
}

bool Binder::press(const std::string& source, std::vector<InputEvent>& out) {
  auto acts = bindings_.actions_of(source);
  if (acts.empty()) return false;
  // A key repeat must not raise the count again, since only one release will follow to lower it.
  if (!down_.insert(source).second) return true;  // already held (a repeat)
  for (Action a : acts) {
    int code = action_code(a);
    // With Left held and the d-pad added, the count goes 0, 1, 2 and only the first step sends
    // key_down. Letting go of both takes it 2, 1, 0, and only the last step sends key_up.
    if (count_[code]++ == 0) out.push_back(InputEvent::of(InputEvent::key_down, code));
  }
  return true;
}

bool Binder::release(const std::string& source, std::vector<InputEvent>& out) {
  auto acts = bindings_.actions_of(source);
  // The source was not held, so no event is due; the result still tells whether it is bound.
  if (down_.erase(source) == 0) return !acts.empty();
  // The bindings may have changed while it was held: release what it still
  // names, and the rest goes with release_all.
  for (Action a : acts) {
    int code = action_code(a);
    auto it = count_.find(code);
    if (it == count_.end() || it->second == 0) continue;
    if (--it->second == 0) out.push_back(InputEvent::of(InputEvent::key_up, code));
  }
  return true;
}

bool Binder::held(int code) const {
  auto it = count_.find(code);
  return it != count_.end() && it->second > 0;
}

void Binder::release_all(std::vector<InputEvent>& out) {
  // Goes by the counts rather than the bindings, so every code still held gets its key_up, once,
  // however many sources hold it.
  for (auto& [code, n] : count_)
    if (n > 0) out.push_back(InputEvent::of(InputEvent::key_up, code));
  count_.clear();
  down_.clear();
}

void Binder::release_prefix(const std::string& prefix, std::vector<InputEvent>& out) {
  // The names are copied first because release() erases from down_, which would upset a loop
  // running over it.
  std::vector<std::string> going;
  for (auto& s : down_)
    if (s.rfind(prefix, 0) == 0) going.push_back(s);
  for (auto& s : going) release(s, out);
}

}  // namespace hp
