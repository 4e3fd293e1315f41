// A list of choices drawn over the frozen field: the pause overlay, the
// options and the controls screens. Up and down move the visible focus, left
// and right change a value, Enter, fire or a click picks. Items may carry a
// small drawn icon, so a row reads without its text.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/engine/draw.h"

namespace hp {

enum class Icon {
  none,
  play,
  gear,
  restart,
  home,
  quit,
  music,
  effects,
  mute,
  screen,
  scale,
  vsync,
  shake,
  flash,
  pad
};

struct MenuItem {
  std::string label;
  Icon icon = Icon::none;
  std::function<void()> pick;           // Enter, fire, a click
  std::function<void(int dir)> change;  // left (-1) and right (+1); null for plain buttons
  std::function<std::string()> value;   // shown at the right of the row
};

inline MenuItem button(std::string label, Icon icon, std::function<void()> pick) {
  MenuItem it;
  it.label = std::move(label);
  it.icon = icon;
  it.pick = std::move(pick);
  return it;
}

class Menu {
 public:
  std::string title;
  std::string footer;  // a hint line under the items
  std::vector<MenuItem> items;
  int focus = 0;

  // A key event of the game's codes; true when the menu used it.
  bool key(int code);
  // A click at (x, y) in field coordinates; picks the row under it.
  bool click(double x, double y);
  // Moves the focus to the row under the pointer.
  void hover(double x, double y);
  void draw(Renderer& r) const;

  // Where row i is drawn: left, top, right, bottom.
  void row_box(int i, double& l, double& t, double& r, double& b) const;
};

void draw_icon(Renderer& r, Icon icon, double cx, double cy, Colour c);

}  // namespace hp
