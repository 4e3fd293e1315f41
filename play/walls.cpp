#include "walls.h"

namespace hp {

void wall_moving::on_create() { image_speed = 0; }

void wall_moving::on_step() {
  if (image_index > 0) image_index -= 1;
}

}  // namespace hp
