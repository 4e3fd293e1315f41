#include "det_math.h"

#include <cmath>

namespace hp::dmath {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg_to_rad = pi / 180.0;
constexpr double rad_to_deg = 180.0 / pi;

// Taylor series on [-pi/4, pi/4]; the first term left out is below 1e-19.
double sin_poly(double x) {
  double x2 = x * x;
  double p = 1.0 / 355687428096000.0;  // 1/17!
  p = p * x2 - 1.0 / 1307674368000.0;
  p = p * x2 + 1.0 / 6227020800.0;
  p = p * x2 - 1.0 / 39916800.0;
  p = p * x2 + 1.0 / 362880.0;
  p = p * x2 - 1.0 / 5040.0;
  p = p * x2 + 1.0 / 120.0;
  p = p * x2 - 1.0 / 6.0;
  return x + x * x2 * p;
}

double cos_poly(double x) {
  double x2 = x * x;
  double p = 1.0 / 6402373705728000.0;  // 1/18!
  p = p * x2 - 1.0 / 20922789888000.0;
  p = p * x2 + 1.0 / 87178291200.0;
  p = p * x2 - 1.0 / 479001600.0;
  p = p * x2 + 1.0 / 3628800.0;
  p = p * x2 - 1.0 / 40320.0;
  p = p * x2 + 1.0 / 720.0;
  p = p * x2 - 1.0 / 24.0;
  p = p * x2 + 0.5;
  return 1.0 - x2 * p;
}

// sin and cos of t degrees, t in [0, 90].
double sin_first(double t) { return t <= 45 ? sin_poly(t * deg_to_rad) : cos_poly((90 - t) * deg_to_rad); }
double cos_first(double t) { return t <= 45 ? cos_poly(t * deg_to_rad) : sin_poly((90 - t) * deg_to_rad); }

// Reduces deg to a quadrant and the angle t within it.
bool reduce(double deg, int& quadrant, double& t) {
  if (!std::isfinite(deg)) return false;
  double r = std::fmod(deg, 360.0);  // fmod is exact
  if (r < 0) r += 360.0;
  if (r >= 360.0) r -= 360.0;
  quadrant = r < 90 ? 0 : r < 180 ? 1 : r < 270 ? 2 : 3;
  t = r - 90.0 * quadrant;
  return true;
}

// atan of u in radians for |u| <= 2 - sqrt(3): the series' first term left out is below 1e-18.
double atan_small(double u) {
  double u2 = u * u, p = 0, sign = 1;
  double terms[15];
  for (int k = 0; k < 15; ++k) {
    terms[k] = sign / (2 * k + 1);
    sign = -sign;
  }
  for (int k = 14; k >= 1; --k) p = (p + terms[k]) * u2;
  return u + u * p;
}

// atan of t in degrees for t in [0, 1].
double atan_unit_deg(double t) {
  constexpr double two_minus_sqrt3 = 0.26794919243112270647;
  const double sqrt3 = std::sqrt(3.0);
  if (t <= two_minus_sqrt3) return atan_small(t) * rad_to_deg;
  // atan(t) = 30 degrees + atan((sqrt(3) t - 1) / (sqrt(3) + t))
  return 30.0 + atan_small((sqrt3 * t - 1.0) / (sqrt3 + t)) * rad_to_deg;
}

}  // namespace

double sin_deg(double deg) {
  int q;
  double t;
  if (!reduce(deg, q, t)) return NAN;
  switch (q) {
    case 0:
      return sin_first(t);
    case 1:
      return cos_first(t);
    case 2:
      return -sin_first(t);
    default:
      return -cos_first(t);
  }
}

double cos_deg(double deg) {
  int q;
  double t;
  if (!reduce(deg, q, t)) return NAN;
  switch (q) {
    case 0:
      return cos_first(t);
    case 1:
      return -sin_first(t);
    case 2:
      return -cos_first(t);
    default:
      return sin_first(t);
  }
}

double atan2_deg(double y, double x) {
  if (std::isnan(x) || std::isnan(y)) return NAN;
  if (x == 0 && y == 0) return 0;
  double ax = std::fabs(x), ay = std::fabs(y), a;
  if (std::isinf(ax) || std::isinf(ay)) {
    a = std::isinf(ax) && std::isinf(ay) ? 45.0 : std::isinf(ax) ? 0.0 : 90.0;
  } else if (ay == ax) {
    a = 45.0;
  } else if (ay > ax) {
    a = 90.0 - atan_unit_deg(ax / ay);
  } else {
    a = atan_unit_deg(ay / ax);
  }
  if (std::signbit(x)) a = 180.0 - a;
  return std::signbit(y) ? -a : a;
}

double hypot(double x, double y) { return std::sqrt(x * x + y * y); }

double sin(double rad) { return sin_deg(rad * rad_to_deg); }

}  // namespace hp::dmath
