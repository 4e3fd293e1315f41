#include "balls.h"

#include "items.h"
#include "play_state.h"
#include "runtime/engine/runtime.h"
#include "walls.h"

namespace hp {

namespace {
constexpr double floor_line = 372;
constexpr double ceiling_line = 5;
constexpr double right_limit = 792;
constexpr double left_limit = 8;
constexpr double monster_low_zone = 365;
constexpr double gravity_step = 0.1;
}  // namespace

void ball_parent::fields(FieldVisitor& v) {
  v.field("type", type);
  v.field("dir", dir);
  v.field("yy", yy);
  v.field("hp", hp);
}

// A ball thrown out of sight (the boss's break sends them far up) shows a
// marker at the top edge, over the place where it will come down.
void ball_parent::on_draw() {
  draw_self();
  if (y > 0) return;  // y is the ball's bottom: some of it shows
  double mx = x, my = y, vy = yy;
  int d = dir;
  for (int i = 0; i < 1000 && my <= 0 && (d == 1 || d == 2); ++i) {
    mx += d == 1 ? 1 : -1;
    vy += gravity_step;
    my += vy;
    if (mx > right_limit) d = 2;
    if (mx < left_limit) d = 1;
  }
  Draw& dr = rt().draw();
  dr.line(mx - 9, 3, mx, 13, 0x202020, 4);
  dr.line(mx + 9, 3, mx, 13, 0x202020, 4);
  dr.line(mx - 8, 3, mx, 12, 0x40d0ff, 2);
  dr.line(mx + 8, 3, mx, 12, 0x40d0ff, 2);
  dr.sprite(sprite, image_frame(), mx, 36, 0.35, 0.35, 0, 0.8);
}

void ball_parent::on_step() {
  if (ps().ballmove == 1) ball_step(*this);
}

// Each rule runs its tests in order; a later test overwrites an earlier one.
void ball_parent::heading_rule_a() {
  dir = 1;
  if (x < 400) dir = 1;
  if (x > 399) dir = 2;
}
void ball_parent::heading_rule_b() {
  dir = 1;
  if (x < 399) dir = 1;
  if (x > 400) dir = 2;
}
void ball_parent::heading_rule_c() {
  if (x < 400) dir = 1;
  if (x > 400) dir = 2;
}
void ball_parent::heading_rule_d() {
  if (x < 400) dir = 1;
  if (x > 399) dir = 2;
}

void ball1::on_create() {
  type = "ball1";
  heading_rule_a();
  yy = 0;
}
void ball2::on_create() {
  type = "ball2";
  heading_rule_b();
  yy = 0;
}
void ball3::on_create() {
  type = "ball3";
  heading_rule_a();
  yy = 0;
}
void goldball::on_create() {
  type = "goldball";
  heading_rule_c();
  yy = 0;
}
void blueball::on_create() {
  type = "blueball";
  heading_rule_a();
  yy = 0;
  image_speed = 0;
  image_index = hp;
}
void purplebig::on_create() {
  type = "purplebig";
  heading_rule_a();
  yy = 0;
}
void purplesmall::on_create() {
  type = "purplesmall";
  heading_rule_a();
  yy = 6;
}
void purplesmall::on_step() {
  if (ps().ballmove == 1) ball_step2(*this);
}
void egg::on_create() {
  type = "egg";
  heading_rule_a();
  yy = 0;
  image_speed = 0.5;
}
void monster1::on_create() {
  type = "monster1";
  heading_rule_a();
  yy = 0;
  image_speed = 0.1;
}
void jitterball::on_create() {
  type = "ball1";  // moves and pops exactly as a ball1
  heading_rule_d();
  yy = 0;
  image_speed = 0;
  image_index = 0;
  timer[0] = rt().random().rand_int(100);
}
void jitterball::on_timer(int n) {
  if (n != 0) return;
  // 0 holds the ball still; a timer drawn as 0 never fires again.
  dir = rt().random().rand_int(2);
  timer[0] = rt().random().rand_int(10);
}

// ------------------------------------------------------------ the table

namespace {

// A ball kind draws the sprite of its own name.
template <class K>
void add_ball(KindRegistry& reg, const char* name) {
  reg.add<K, ball_parent>(name, name);
}

// Two children side by side, heading apart: the right one at x + dx.
template <class Child>
bool split(ball_parent& b, double dx, double yy) {
  Runtime& r = rt();
  const double x = b.x, y = b.y;
  Child* right = r.create<Child>(x + dx, y);
  right->yy = yy;
  right->dir = 1;
  Child* left = r.create<Child>(x - dx, y);
  left->yy = yy;
  left->dir = 2;
  return true;
}

bool shed_coins(ball_parent& b) {
  Runtime& r = rt();
  Random& rnd = r.random();
  for (int i = 0; i < 10; ++i) {
    double cx = b.x - 16 + rnd.rand_real(32);
    double cy = b.y - 16 + rnd.rand_real(32);
    r.create<coin>(cx, cy);
  }
  return true;
}

// A blue ball wears down; worn through, it becomes a ball3 in its place: the
// ball3 create handler decides type, heading and speed, the rest carries over.
bool wear(ball_parent& b) {
  b.hp += 1;
  b.image_index = b.hp;
  b.yy = -2;
  if (b.hp > 5) rt().change_kind<ball3>(b);
  return false;
}

// A monster's bounce: a fresh draw each time, mostly its row's -1.
double monster_rebound() { return rt().random().rand_int(5) == 1 ? -4 : -1; }

}  // namespace

// In registration order: kind numbers follow it.
const std::vector<BallKind>& ball_kinds() {
  static const std::vector<BallKind> rows = {
      // name, add, type, counts, rebound (drawn by), walks low, leaves right, coins, burst, after hit,
      // sprite {width, height, frames, round}
      {"ball1", add_ball<ball1>, "ball1", true, -4, nullptr, true, false, 1, 1, nullptr, {24, 24, 1, true}},
      {"ball2",
       add_ball<ball2>,
       "ball2",
       true,
       -5,
       nullptr,
       true,
       false,
       2,
       2,
       [](ball_parent& b) { return split<ball1>(b, 5, -4); },
       {40, 40, 1, true}},
      {"ball3",
       add_ball<ball3>,
       "ball3",
       true,
       -6,
       nullptr,
       true,
       false,
       3,
       3,
       [](ball_parent& b) { return split<ball2>(b, 10, -4); },
       {64, 64, 1, true}},
      {"goldball", add_ball<goldball>, "goldball", false, -8, nullptr, true, true, 2, 3, shed_coins, {64, 64, 1, true}},
      {"blueball", add_ball<blueball>, "blueball", true, -6, nullptr, true, false, 2, 3, wear, {64, 64, 6, true}},
      {"purplebig",
       add_ball<purplebig>,
       "purplebig",
       true,
       -6,
       nullptr,
       true,
       false,
       3,
       3,
       [](ball_parent& b) { return split<purplesmall>(b, 10, -6); },
       {64, 64, 1, true}},
      // Its straight zig-zag (ball_step2) turns at floor and ceiling itself.
      {"purplesmall",
       add_ball<purplesmall>,
       "purplesmall",
       true,
       no_rebound,
       nullptr,
       true,
       false,
       1,
       1,
       nullptr,
       {20, 20, 1, true}},
      {"egg",
       add_ball<egg>,
       "egg",
       true,
       -6,
       nullptr,
       true,
       false,
       3,
       3,
       [](ball_parent& b) { return split<monster1>(b, 10, -4); },
       {44, 52, 4, false}},
      {"monster1",
       add_ball<monster1>,
       "monster1",
       true,
       -1,
       monster_rebound,
       false,
       false,
       3,
       3,
       nullptr,
       {28, 28, 2, false}},
      // Moves and pops as a ball1, and does not hold up the level's end.
      {"jitterball",
       add_ball<jitterball>,
       "ball1",
       false,
       no_rebound,
       nullptr,
       true,
       false,
       0,
       0,
       nullptr,
       {24, 24, 1, true}},
  };
  return rows;
}

const BallKind* ball_kind_of_type(const std::string& type) {
  for (const BallKind& k : ball_kinds())
    if (type == k.name && type == k.type) return &k;
  return nullptr;
}

const BallKind* ball_parent::rules() const {
  if (!rules_ || rules_type_ != type) {
    rules_ = ball_kind_of_type(type);
    rules_type_ = type;
  }
  return rules_;
}

void register_ball_kinds(KindRegistry& reg) {
  reg.add<ball_parent>("ball_parent", "ball1");
  for (const BallKind& k : ball_kinds()) k.add(reg, k.name);
}

bool floor_rebound(ball_parent& b, double& yy) {
  const BallKind* k = b.rules();
  if (!k || k->rebound == no_rebound) return false;
  yy = k->draw_rebound ? k->draw_rebound() : k->rebound;
  return true;
}

void ball_step(ball_parent& b) {
  // 1. Move.
  const BallKind* rules = b.rules();
  if (rules && !rules->walks_in_low_zone && b.y > monster_low_zone) {
    b.yy += gravity_step;
    b.y += b.yy;
  } else if (b.dir == 1) {
    b.x += 1;
    b.yy += gravity_step;
    b.y += b.yy;
  } else if (b.dir == 2) {
    b.x -= 1;
    b.yy += gravity_step;
    b.y += b.yy;
  }
  // 2. Floor.
  if (b.y > floor_line) {
    double r;
    if (floor_rebound(b, r)) b.yy = r;
  }
  // 3, 4. Side limits; a gold ball leaves at the right.
  if (b.x > right_limit) {
    b.dir = 2;
    if (rules && rules->leaves_at_right) {
      b.destroy();
      return;
    }
  }
  if (b.x < left_limit) b.dir = 1;
  bounce(b);
}

void ball_step2(ball_parent& b) {
  if (b.dir == 1) {
    b.x += 2;
    b.y += b.yy;
  } else if (b.dir == 2) {
    b.x -= 2;
    b.y += b.yy;
  }
  if (b.y > floor_line)
    b.yy = -6;
  else if (b.y < ceiling_line)
    b.yy = 6;
  if (b.x > right_limit) b.dir = 2;
  if (b.x < left_limit) b.dir = 1;
  bounce2(b);
}

namespace {
// The rebound tests shared by both routines; only the vertical results differ.
void wall_rebound(ball_parent& b, double land_yy, double strike_yy) {
  Runtime& r = rt();
  const KindId wall = kind_of<wall_parent>();
  if (b.dir == 1 && r.place_meeting(b, b.x + 2, b.y, wall))
    b.dir = 2;
  else if (b.dir == 2 && r.place_meeting(b, b.x - 2, b.y, wall))
    b.dir = 1;
  if (b.yy > 0 && r.place_meeting(b, b.x, b.y + b.yy + 1, wall))
    b.yy = land_yy;
  else if (b.yy < 0 && r.place_meeting(b, b.x, b.y + b.yy - 1, wall))
    b.yy = strike_yy;
}
}  // namespace

void bounce(ball_parent& b) { wall_rebound(b, -4, 1); }
void bounce2(ball_parent& b) { wall_rebound(b, -6, 6); }

}  // namespace hp
