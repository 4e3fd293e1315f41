// Trigonometry for the play, built only from + - * / and sqrt, which IEEE
// arithmetic rounds the same on every machine. The C library's sin, cos and
// atan2 differ between platforms in the last bit (glibc against the browser
// build's), and a replay must play alike on all of them.
#pragma once

namespace hp::dmath {

// Angles in degrees, as the play uses them. Multiples of 90 give exact
// results (sin_deg(180) is 0, not 1.2e-16).
double sin_deg(double deg);
double cos_deg(double deg);
// The angle of (x, y) in degrees, in [-180, 180]; 0 for (0, 0).
double atan2_deg(double y, double x);
double hypot(double x, double y);
// sin of an angle in radians, for callers that count in radians.
double sin(double rad);

}  // namespace hp::dmath
