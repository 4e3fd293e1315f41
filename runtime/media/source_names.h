// Key and pad button names as the desktop backend reports them, so that a
// misspelt name in settings.ini ("key:Spcae") is refused rather than bound.
#pragma once
#include <string>

namespace hp {

// "key:NAME" for a key name SDL knows (its names, or one printable character),
// "pad:NAME" for a controller button or "pad:AXIS+" / "pad:AXIS-".
bool known_source(const std::string& source);

}  // namespace hp
