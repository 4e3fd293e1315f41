/*
 * Runs the wall flash and the flight of debris, which rises, falls back and is destroyed by its
 * timer.
 */
#include "walls.h"

#include "runtime/engine/runtime.h"

namespace hp {

void wall_moving::on_create() { image_speed = 0; }

void wall_moving::on_step() {
  if (image_index > 0) image_index -= 1;
}

void wall_bit::fields(FieldVisitor& v) {
  v.field("yy", yy);
  v.field("xx", xx);
  v.field("r", r);
}

void wall_bit::on_create() {
  Random& rnd = rt().random();
  // Starts upward, between -8 and -3; at -3, the 0.3 gained each step stops the rise after ten
  // steps.
  yy = -(3 + rnd.rand_real(5));
  xx = rnd.rand_real(6) - 3;
  r = rnd.rand_real(6) - 3;
  timer[0] = 60;
  image_speed = 0.1;
}

void wall_bit::on_step() {
  y += yy;
  yy += 0.3;
  x += xx;
  image_angle += r;
}

void wall_bit::on_timer(int n) {
  if (n == 0) destroy();
}

}  // namespace hp
