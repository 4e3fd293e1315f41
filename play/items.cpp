/*
 * Moves dropped items until they reach the floor line, where they lie until timer 0 destroys them.
 * A coin drifts sideways as it falls; a fruit falls straight, at 3 a frame at most.
 */
#include "items.h"

#include "runtime/engine/runtime.h"

namespace hp {

namespace {
constexpr double item_floor = 364;
}

void coin::fields(FieldVisitor& v) {
  v.field("value", value);
  v.field("yy", yy);
  v.field("dir", dir);
}

void coin::on_create() {
  Random& r = rt().random();
  value = 10;
  yy = -(1 + r.rand_real(3));
  dir = r.rand_real(100) < 50 ? 1 : 2;
  // Runs from creation, so time in the air uses it up.
  timer[0] = 250;
}

void coin::on_step() {
  if (y >= item_floor) return;  // landed coins lie still
  y += yy;                      // position first, speed after
  yy += 0.1;
  if (dir == 1) x += 1;
  if (dir == 2) x -= 1;
  if (x < 0)
    dir = 1;
  else if (x > 800)
    dir = 2;
}

void coin::on_timer(int n) {
  if (n == 0) destroy();
}

void fruit::on_create() {
  Random& r = rt().random();
  image_index = r.rand_int(5);
  image_speed = 0;
  // Picture 3, for example, is worth 40.
  value = 10 + 10 * image_index;
  yy = -(1 + r.rand_real(3));
  timer[0] = 200;
}

void fruit::on_step() {
  if (y >= item_floor) return;
  y += yy;
  yy += 0.1;
  if (yy > 3) yy = 3;
  timer[0] = 200;  // the life counts from landing
}

void fruit::on_timer(int n) {
  if (n == 0) destroy();
}

}  // namespace hp
