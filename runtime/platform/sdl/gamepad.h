// Game pads through SDL's game-controller API: any pad SDL has a mapping for
// (its built-in list, extended by SDL_GAMECONTROLLERCONFIG or a file named by
// SDL_GAMECONTROLLERCONFIG_FILE). Pads are opened and closed as they are
// plugged in and pulled out. Buttons become sources such as "pad:a" and
// "pad:dpleft"; the left stick becomes "pad:leftx-", "pad:leftx+",
// "pad:lefty-" and "pad:lefty+" past a dead zone.
#pragma once
#include <SDL.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/game/bindings.h"

namespace hp {

class Pads {
 public:
  Pads() = default;
  ~Pads();
  Pads(const Pads&) = delete;
  Pads& operator=(const Pads&) = delete;

  // Starts SDL's controller subsystem; false (with SDL's reason) when it cannot.
  bool start(std::string& error);
  // Takes a pad event: the sources it presses or releases go through the
  // binder into out, or, while capture is set, the first press lands there
  // instead. False for events that are not about pads.
  bool handle(const SDL_Event& ev, Binder& binder, std::vector<InputEvent>& out, std::string* capture = nullptr);
  int count() const { return static_cast<int>(open_.size()); }

 private:
  struct Pad {
    SDL_GameController* gc = nullptr;
    std::map<std::string, bool> down;  // this pad's sources held now
  };
  void set(Pad& p, const std::string& source, bool on, Binder& binder, std::vector<InputEvent>& out,
           std::string* capture);
  void close(SDL_JoystickID id, Binder& binder, std::vector<InputEvent>& out);
  bool started_ = false;
  std::map<SDL_JoystickID, Pad> open_;
  std::map<std::string, int> holders_;  // source -> pads holding it, so two pads can share a button
};

}  // namespace hp
