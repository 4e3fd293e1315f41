/*
 * Lays out, draws and steers a list of rows. layout_of settles where the rows go from their number
 * and the footer, and row_box turns that into one row's rectangle, which draw, hover and click
 * share, so a row reacts where it is seen. Keys and pointer move the same focus index, and the
 * row's own callbacks do the work. draw asks for each value as it paints, so a change shows at the
 * next draw.
 */
#include "menu.h"

#include <algorithm>
#include <cmath>

#include "runtime/engine/input.h"
#include "runtime/game/bindings.h"

namespace hp {

namespace {
constexpr double row_h = 34, row_w = 460, top_y = 120, title_h = 70, high_top_y = 90, margin = 10;
constexpr Colour panel = 0x3A2A20, rim = 0xD8C8B0, text_c = 0xF0F0F0, focus_c = 0x40D0FF, dim = 0xA09080;

struct Layout {
  double top, pitch, bottom;
};

// Rows at their usual pitch under the usual top while the panel fits the
// field; a longer list (the options have eleven rows) starts higher and
// closes its rows up, so the last row and the panel's rim stay on screen.
Layout layout_of(size_t rows, bool footer) {
  // Room under the last row: 36 leaves space for the footer line, which draw centres 18 above the
  // panel's bottom.
  const double pad = footer ? 36 : 10;
  Layout l{top_y, row_h, 0};
  const double limit = gui_height - margin;
  if (l.top + rows * l.pitch + pad > limit) {
    // The title takes 70 pixels above the rows, so with this top the panel begins at 20.
    l.top = high_top_y;
    // The pitch can shrink but not grow past the usual one. Without rows there is nothing to
    // divide by, and it stays as it was.
    if (rows > 0) l.pitch = std::min(row_h, (limit - pad - l.top) / static_cast<double>(rows));
  }
  l.bottom = l.top + rows * l.pitch + pad;
  return l;
}
}  // namespace

void Menu::row_box(int i, double& l, double& t, double& r, double& b) const {
  const Layout lay = layout_of(items.size(), !footer.empty());
  l = (gui_width - row_w) / 2;
  r = l + row_w;
  // The last 4 pixels of each pitch are a gap that belongs to no row: at the usual layout row 0
  // covers 120 to 150 and row 1 starts at 154.
  t = lay.top + i * lay.pitch;
  b = t + lay.pitch - 4;
}

bool Menu::key(int code) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return false;
  // focus and items are public and may have been changed apart from each other, so the index is
  // brought into range before it is used.
  focus = std::clamp(focus, 0, n - 1);
  MenuItem& it = items[focus];
  switch (code) {
    case key::up:
      // Adding n first keeps the remainder from going negative: with 5 rows, focus 0 gives 4 % 5,
      // the last row.
      focus = (focus + n - 1) % n;
      return true;
    case key::down:
      focus = (focus + 1) % n;
      return true;
    case key::left:
    case key::right:
      // A plain button ignores left and right, yet the key still counts as used.
      if (it.change) it.change(code == key::left ? -1 : 1);
      return true;
    case key::enter:
    case key::space:
      // A row with both callbacks picks; one that can just change steps up by one, as the right
      // key would.
      if (it.pick)
        it.pick();
      else if (it.change)
        it.change(1);
      return true;
    default:
      return false;
  }
}

void Menu::hover(double x, double y) {
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    double l, t, r, b;
    row_box(i, l, t, r, b);
    // Over a gap or outside the rows the focus stays where it was.
    if (x >= l && x < r && y >= t && y < b) focus = i;
  }
}

bool Menu::click(double x, double y) {
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    double l, t, r, b;
    row_box(i, l, t, r, b);
    if (x < l || x >= r || y < t || y >= b) continue;
    focus = i;
    MenuItem& it = items[i];
    // Pick wins over change here too, so the halves matter just for rows without a pick. The row
    // is 460 wide: 100 from its left edge lowers, 300 raises.
    if (it.change && !it.pick)
      it.change(x > (l + r) / 2 ? 1 : -1);  // the right half raises, the left half lowers
    else if (it.pick)
      it.pick();
    // A hit counts as used even if the row has no callback.
    return true;
  }
  return false;
}

void Menu::draw(Renderer& r) const {
  r.rect(0, 0, gui_width, gui_height, c_black, 0.6, false);
  // The panel reaches 20 pixels past the rows on both sides, 500 in all.
  const double l = (gui_width - row_w) / 2 - 20, rr = l + row_w + 40;
  const Layout lay = layout_of(items.size(), !footer.empty());
  const double bottom = lay.bottom;
  r.rect(l, lay.top - title_h, rr, bottom, panel, 0.95, false);
  r.rect(l, lay.top - title_h, rr, bottom, rim, 1, true);
  r.text("font0", title, gui_width / 2.0, lay.top - 38, HAlign::center, VAlign::middle, text_c, 1);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    double x1, y1, x2, y2;
    row_box(i, x1, y1, x2, y2);
    const bool on = i == focus;
    if (on) {
      // The focus: a filled bar, a bright double rim and a marker, readable in grey too.
      r.rect(x1, y1, x2, y2, focus_c, 0.25, false);
      r.rect(x1, y1, x2, y2, focus_c, 1, true);
      r.rect(x1 + 1, y1 + 1, x2 - 1, y2 - 1, focus_c, 1, true);
      r.text("font0", ">", x1 + 8, (y1 + y2) / 2, HAlign::left, VAlign::middle, focus_c, 1);
    }
    const MenuItem& it = items[i];
    const Colour c = on ? c_white : text_c;
    if (it.icon != Icon::none) draw_icon(r, it.icon, x1 + 40, (y1 + y2) / 2, c);
    r.text("font1", it.label, x1 + 62, (y1 + y2) / 2, HAlign::left, VAlign::middle, c, 1);
    if (it.value) {
      std::string v = it.value();
      // The arrows mark a value that left and right can change; a bare value is for reading.
      if (it.change) v = "< " + v + " >";
      r.text("font1", v, x2 - 12, (y1 + y2) / 2, HAlign::right, VAlign::middle, on ? focus_c : dim, 1);
    }
  }
  if (!footer.empty()) r.text("font1", footer, gui_width / 2.0, bottom - 18, HAlign::center, VAlign::middle, dim, 1);
}

// Small line drawings, 20 px across, centred on (cx, cy).
void draw_icon(Renderer& r, Icon icon, double cx, double cy, Colour c) {
  auto ln = [&](double x1, double y1, double x2, double y2, double w = 2) {
    r.line(cx + x1, cy + y1, cx + x2, cy + y2, c, 1, w);
  };
  auto box = [&](double x1, double y1, double x2, double y2, bool fill = false) {
    // rect's last argument asks for an outline, hence the inverted flag.
    r.rect(cx + x1, cy + y1, cx + x2, cy + y2, c, 1, !fill);
  };
  auto speaker = [&] {
    box(-9, -3, -5, 3, true);
    for (int k = 0; k < 7; ++k) ln(-5 + k * 0.7, -3 - k, -5 + k * 0.7, 3 + k, 1);
  };
  switch (icon) {
    case Icon::none:
      break;
    case Icon::play:
      // A triangle pointing right, made of upright lines: 16 tall at x -5, down to 1.6 at x 4.
      for (int k = 0; k < 10; ++k) ln(-5 + k, -8 + k * 0.8, -5 + k, 8 - k * 0.8, 1);
      break;
    case Icon::gear:
      box(-6, -6, 6, 6);
      box(-2, -2, 2, 2, true);
      ln(0, -9, 0, -6);
      ln(0, 6, 0, 9);
      ln(-9, 0, -6, 0);
      ln(6, 0, 9, 0);
      break;
    case Icon::restart:
      ln(-7, -6, 7, -6);
      ln(7, -6, 7, 6);
      ln(7, 6, -7, 6);
      ln(-7, 6, -7, -2);
      ln(-7, -2, -10, 1);
      ln(-7, -2, -4, 1);
      break;
    case Icon::home:
      ln(-9, 0, 0, -9);
      ln(0, -9, 9, 0);
      box(-6, 0, 6, 9);
      break;
    case Icon::quit:
      ln(-7, -7, 7, 7, 3);
      ln(-7, 7, 7, -7, 3);
      break;
    case Icon::music:
      box(-7, 4, -2, 9, true);
      ln(-2, 9, -2, -8);
      ln(-2, -8, 6, -5);
      ln(6, -5, 6, 5);
      box(2, 3, 7, 7, true);
      break;
    case Icon::effects:
      speaker();
      ln(5, -5, 8, -7);
      ln(5, 0, 9, 0);
      ln(5, 5, 8, 7);
      break;
    case Icon::mute:
      speaker();
      ln(4, -5, 10, 5);
      ln(4, 5, 10, -5);
      break;
    case Icon::screen:
      box(-9, -6, 9, 6);
      ln(-4, 9, 4, 9);
      break;
    case Icon::scale:
      box(-9, -7, 9, 7);
      ln(-3, -7, -3, 7, 1);
      ln(3, -7, 3, 7, 1);
      ln(-9, 0, 9, 0, 1);
      break;
    case Icon::vsync:
      // Three bars side by side, the middle one filled.
      for (int k = -1; k <= 1; ++k) box(k * 6 - 2, -7, k * 6 + 2, 7, k == 0);
      break;
    case Icon::shake:
      box(-5, -5, 5, 5);
      ln(-10, -4, -8, 4, 1);
      ln(8, -4, 10, 4, 1);
      break;
    case Icon::flash:
      ln(3, -9, -3, 0);
      ln(-3, 0, 3, 0);
      ln(3, 0, -3, 9);
      break;
    case Icon::pad:
      box(-10, -5, 10, 6);
      ln(-7, 0, -3, 0);
      ln(-5, -2, -5, 2);
      box(3, -2, 5, 0, true);
      box(6, 1, 8, 3, true);
      break;
  }
}

}  // namespace hp
