// Keyboard and pad focus over a screen's buttons: the arrows (or the d-pad
// and stick) move it to the nearest button that way, Enter or Space (the
// pad's south button) press the focused one, and a ring shows where it is.
// The pointer works on the buttons as before.
#pragma once
#include <vector>

#include "runtime/engine/entity.h"

namespace hp {

class Runtime;

// Which entity has the focus, one per game. It is valid only while that
// entity lives and its group keeps running, so a new scene or a new run
// starts afresh.
struct FocusState {
  const Runtime* runtime = nullptr;
  EntityRef ref;
  std::uint64_t serial = 0;
  long frame = -10;
};

// Called from the input handler of every member of the group (listed in
// creation order); the first member moves the focus, once a frame. preferred
// holds the focus when the screen opens. True for the focused member when
// Enter or Space was pressed this frame.
bool focus_step(Entity& self, const std::vector<Entity*>& group, const Entity* preferred = nullptr);
bool has_focus(const Entity& e);
// The ring around a focused member's sprite; nothing for the others.
void draw_focus(const Entity& e);
// The same ring around any box.
void draw_focus_box(double l, double t, double r, double b);

}  // namespace hp
