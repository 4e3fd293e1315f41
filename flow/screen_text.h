// Text the title, world selection and finale draw: centred on a point in
// one font and colour. It leaves the shared draw state set as it drew.
#pragma once
#include <string>

#include "runtime/engine/draw.h"

namespace hp {

void centred_text(double x, double y, const std::string& font, Colour c, const std::string& s);

}  // namespace hp
