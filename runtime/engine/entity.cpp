/*
 * Implements an entity's motion, mask, sprite and kind helpers. Velocity lives in hspeed and
 * vspeed, and speed and direction are computed from them; the remembered direction stands in while
 * both are zero. Sprite, kind and destroy calls go through the runtime.
 */
#include "entity.h"

#include <cmath>

#include "det_math.h"
#include "runtime.h"

namespace hp {

double Entity::speed() const { return dmath::hypot(hspeed, vspeed); }

double Entity::direction() const {
  if (hspeed == 0 && vspeed == 0) return dir_memory_;
  // vspeed is negated because angles run counterclockwise while y grows downward: hspeed 0 and
  // vspeed -2 give 90.
  double d = dmath::atan2_deg(-vspeed, hspeed);
  return d < 0 ? d + 360.0 : d;
}

void Entity::set_speed(double s) {
  // Must be read before the components change. Stopping with speed 0 keeps the direction, so a
  // later set_speed(5) moves the same way.
  double d = direction();
  hspeed = s * dmath::cos_deg(d);
  vspeed = -s * dmath::sin_deg(d);
  dir_memory_ = d;
  if (s == 0) return;
}

void Entity::set_direction(double deg) {
  deg = std::fmod(deg, 360.0);
  if (deg < 0) deg += 360.0;
  // Taken before the components are overwritten, so turning keeps the speed.
  double s = speed();
  dir_memory_ = deg;
  hspeed = s * dmath::cos_deg(deg);
  vspeed = -s * dmath::sin_deg(deg);
}

void Entity::motion_add(double deg, double amount) {
  hspeed += amount * dmath::cos_deg(deg);
  vspeed -= amount * dmath::sin_deg(deg);
  // If the motions cancel out, the previous direction stays remembered.
  if (hspeed != 0 || vspeed != 0) dir_memory_ = direction();
}

void Entity::cap_speed(double max) {
  double s = speed();
  if (s > max && s > 0) {
    // Scaling both parts alike keeps the direction: speed 10 with a cap of 4 multiplies each by
    // 0.4.
    hspeed *= max / s;
    vspeed *= max / s;
  }
}

void Entity::set_mask_rect(double l, double t, double r, double b, bool ellipse) {
  has_mask_override = true;
  mask_override_ellipse = ellipse;
  mask_left = l;
  mask_top = t;
  mask_right = r;
  mask_bottom = b;
}

void Entity::set_sprite(const std::string& name) { sprite = rt().sprites().find(name); }

int Entity::image_frame() const {
  if (sprite == no_sprite || !rt().sprites().exists(sprite)) return 0;
  int n = rt().sprites().get(sprite).frames;
  int f = static_cast<int>(std::floor(image_index));
  f %= n;
  // The remainder of a negative index is negative: -1 with 4 frames becomes 3.
  return f < 0 ? f + n : f;
}

const std::string& Entity::kind_name() const { return rt().kinds().info(kind_).name; }

bool Entity::is_a(KindId k) const { return rt().kinds().derives(kind_, k); }

void Entity::destroy() { rt().destroy(*this); }

void Entity::on_draw() { draw_self(); }

void Entity::draw_self() {
  if (sprite == no_sprite) return;
  rt().draw().sprite(sprite, image_frame(), x, y, image_xscale, image_yscale, image_angle, image_alpha);
}

}  // namespace hp
