// How a text is laid out in lines, whichever library rasterises the font.
#include <cmath>

#include "fonts.h"

namespace hp {

// The text is split first because vertical alignment needs the number of lines; then each line is
// rendered as its own image and placed on whole pixels.
void layout_text(FontCache& fonts, const std::string& font, const std::string& s, double x, double y, HAlign h,
                 VAlign v, Colour c, const std::function<void(const Image&, double, double)>& place) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Runs one step past the last character so that the end closes the final line: "a\nb" gives two
  // lines, an empty text one empty line.
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '\n') {
      lines.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  int lw = 0, lh = 0;
  fonts.measure(font, "Ay", lw, lh);
  double block = static_cast<double>(lh) * lines.size();
  double top = v == VAlign::top ? y : v == VAlign::middle ? y - block / 2 : y - block;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Image* img = fonts.render(font, lines[i], c);
    if (!img) continue;
    double ox, oy;
    align_origin(x, top + lh * static_cast<double>(i), img->width, img->height, h, VAlign::top, ox, oy);
    place(*img, std::round(ox), std::round(oy));
  }
}

}  // namespace hp
