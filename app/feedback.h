// What the play looks like when things happen, drawn on top and never fed
// back: bursts of particles where a ball popped, a short flash and the ball
// that touched the player shown for a moment when the player dies, and a
// small shake of the picture when the boss breaks or a bomb goes off. It
// watches the field after each logic frame and draws from a random source of
// its own, so the play's random stream and every run stay as they are.
#pragma once
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/engine/draw.h"

namespace hp {

class Runtime;
struct Settings;

class Feedback {
 public:
  Feedback();
  // After each logic frame.
  void observe(Runtime& r);
  // Over the drawn field; blend as the field was drawn.
  void draw(Renderer& out, double blend, const Settings& s) const;
  // The picture's shake offset now (0, 0 when still or switched off).
  void shake(const Settings& s, int& dx, int& dy);

  // For tests: what is showing.
  int particles() const { return static_cast<int>(parts_.size()); }
  int flash_frames() const { return flash_; }
  int shake_frames() const { return shake_; }
  bool showing_hit() const { return hit_frames_ > 0; }

 private:
  struct Ball {
    double x, y, size;
    std::string sprite;
    SpriteId id;
    int frame;
  };
  struct Part {
    double x, y, vx, vy;
    int life, max_life;
    Colour c;
  };
  void burst(double x, double y, double size, Colour c, int n);
  std::minstd_rand rng_;
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  std::unordered_map<std::uint64_t, Ball> balls_;  // by serial, as of the last frame
  std::unordered_map<std::uint64_t, bool> bosses_;
  long scene_frame_ = -1;
  long scene_entry_ = -1;
  bool player_dead_ = false;
  int bomb_pieces_ = 0;
  std::vector<Part> parts_;
  int flash_ = 0;
  int shake_ = 0;
  int hit_frames_ = 0;
  Ball hit_{};
};

}  // namespace hp
