/*
 * Turns SDL pad events into named presses and releases for the binder. handle finds the open pad
 * by its instance id and passes changes to set, which drops repeats within a pad and counts
 * holders across pads, so the binder hears only the first press and the last release of a source.
 * A pad pulled out has its held sources released by the same path.
 */
#include "gamepad.h"

namespace hp {

namespace {
// Past press the stick presses its direction; it lets go only under release,
// so a stick resting near the edge does not chatter.
constexpr int press_at = 16000;
constexpr int release_at = 11000;
}  // namespace

Pads::~Pads() {
  for (auto& [id, p] : open_) SDL_GameControllerClose(p.gc);
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool Pads::start(std::string& error) {
  if (started_) return true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    error = SDL_GetError();
    return false;
  }
  started_ = true;
  // Pads present at start also arrive as "added" events.
  return true;
}

void Pads::set(Pad& p, const std::string& source, bool on, Binder& binder, std::vector<InputEvent>& out,
               std::string* capture) {
  bool& was = p.down[source];
  if (was == on) return;
  was = on;
  // Two pads holding pad:a count 1, then 2, and only the first press goes out; letting go counts
  // back to 1 in silence, and reaching 0 sends the release.
  int& n = holders_[source];
  if (on) {
    if (n++ > 0) return;
    // A captured press is not sent to the binder, but it stays counted so that its release
    // balances.
    if (capture && capture->empty()) {
      *capture = source;
      return;
    }
    binder.press(source, out);
  } else {
    if (n > 0 && --n > 0) return;
    binder.release(source, out);
  }
}

void Pads::close(SDL_JoystickID id, Binder& binder, std::vector<InputEvent>& out) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  // Without this a button held while the pad is unplugged would stay pressed. set writes to a key
  // already in the map, so the loop's iterators stay valid.
  for (auto& [source, on] : it->second.down)
    if (on) set(it->second, source, false, binder, out, nullptr);
  SDL_GameControllerClose(it->second.gc);
  open_.erase(it);
}

bool Pads::handle(const SDL_Event& ev, Binder& binder, std::vector<InputEvent>& out, std::string* capture) {
  switch (ev.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      // An added event carries a device index, a removed one the instance id that open_ is keyed
      // by.
      SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(ev.cdevice.which);
      if (open_.count(id)) return true;
      if (SDL_GameController* gc = SDL_GameControllerOpen(ev.cdevice.which))
        open_[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc))] = Pad{gc, {}};
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
      close(ev.cdevice.which, binder, out);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      auto it = open_.find(ev.cbutton.which);
      const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(ev.cbutton.button));
      if (it == open_.end() || !name) return true;
      set(it->second, std::string("pad:") + name, ev.type == SDL_CONTROLLERBUTTONDOWN, binder, out, capture);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      auto it = open_.find(ev.caxis.which);
      if (it == open_.end()) return true;
      const char* axis = ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX   ? "leftx"
                         : ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY ? "lefty"
                                                                      : nullptr;
      if (!axis) return true;
      Pad& p = it->second;
      const std::string neg = std::string("pad:") + axis + "-", pos = std::string("pad:") + axis + "+";
      const int v = ev.caxis.value;
      auto level = [&](const std::string& s, bool beyond, bool inside) {
        bool held = p.down.count(s) && p.down[s];
        if (!held && beyond) set(p, s, true, binder, out, capture);
        if (held && inside) set(p, s, false, binder, out, capture);
      };
      level(neg, v <= -press_at, v > -release_at);
      // For example 16000 presses, 12000 still holds and 10999 lets go; the line above does the
      // same with the signs turned.
      level(pos, v >= press_at, v < release_at);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace hp
