// An entity of the current scene: position, built-in motion, sprite animation,
// numbered timers, and virtual handlers that the runtime calls in frame order.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace hp {

using KindId = int;
using SpriteId = int;
constexpr SpriteId no_sprite = -1;
constexpr int timer_count = 12;

struct HttpReply;

// A handle that survives the entity it names: a destroy bumps the slot's
// generation, so a stale handle resolves to nothing instead of dangling.
struct EntityRef {
  std::uint32_t slot = UINT32_MAX;
  std::uint32_t generation = 0;
  bool valid() const { return slot != UINT32_MAX; }
  bool operator==(const EntityRef&) const = default;
};

// Reads or writes the named fields of an entity (or of the play state): scene
// files set them after creation, dumps print them.
class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;
  virtual void field(const char* name, double& v) = 0;
  virtual void field(const char* name, int& v) = 0;
  virtual void field(const char* name, std::string& v) = 0;
};

class Entity {
 public:
  virtual ~Entity() = default;

  // Handlers, in the order a frame delivers them.
  virtual void on_create() {}
  virtual void on_timer(int /*n*/) {}
  virtual void on_input() {}
  virtual void on_step() {}
  virtual void on_draw();
  virtual void on_game_end() {}
  virtual void on_http(const HttpReply& /*reply*/) {}
  virtual void on_image_loaded(SpriteId /*sprite*/, bool /*ok*/) {}

  // The kind's own named fields, for scene files and dumps.
  virtual void fields(FieldVisitor& /*v*/) {}
  // After a scene file's field values were applied to a placed entity.
  virtual void on_placed() {}

  // Position and built-in motion. Velocity is kept as (hspeed, vspeed);
  // speed and direction are views of it, in degrees counterclockwise.
  double x = 0, y = 0;
  double xstart = 0, ystart = 0;
  double hspeed = 0, vspeed = 0;
  double gravity = 0, gravity_direction = 270;
  double speed() const;
  double direction() const;
  void set_speed(double s);
  void set_direction(double deg);
  void motion_add(double deg, double amount);
  void cap_speed(double max);

  // Sprite and animation.
  SpriteId sprite = no_sprite;
  double image_index = 0;
  double image_speed = 1;
  double image_xscale = 1, image_yscale = 1;
  double image_angle = 0;
  double image_alpha = 1;
  int depth = 0;
  bool visible = true;
  bool persistent = false;
  // A mask box that replaces the sprite's, relative to the position (scaled
  // with the entity like a sprite's mask); used by kinds whose outline is not
  // their image (the hook's chain).
  bool has_mask_override = false;
  bool mask_override_ellipse = false;
  double mask_left = 0, mask_top = 0, mask_right = 0, mask_bottom = 0;
  void set_mask_rect(double l, double t, double r, double b, bool ellipse = false);
  void set_sprite(const std::string& name);
  int image_frame() const;  // the whole frame shown, wrapped into the sprite's frames

  std::array<int, timer_count> timer{};

  KindId kind() const { return kind_; }
  const std::string& kind_name() const;
  bool is_a(KindId k) const;  // true for k and every base kind of this entity's kind
  bool alive() const { return alive_; }
  EntityRef ref() const { return ref_; }
  std::uint64_t serial() const { return serial_; }  // creation order
  void destroy();

  // Draw the sprite as set now; the default draw handler.
  void draw_self();

 private:
  friend class Runtime;
  KindId kind_ = -1;
  bool alive_ = true;
  double dir_memory_ = 0;  // the direction kept while the speed is 0
  EntityRef ref_{};
  std::uint64_t serial_ = 0;
};

}  // namespace hp
