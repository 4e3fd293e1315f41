/*
 * Font, alignment and colour go into the shared draw state first, because the text call takes only
 * position and string.
 */
#include "screen_text.h"

#include "runtime/engine/runtime.h"

namespace hp {

void centred_text(double x, double y, const std::string& font, Colour c, const std::string& s) {
  Draw& d = rt().draw();
  d.set_font(font);
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  d.set_colour(c);
  d.text(x, y, s);
}

}  // namespace hp
