#include "bot.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

#include "app/game.h"
#include "flow/controllers.h"
#include "flow/game_over.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "play/balls.h"
#include "play/hazards.h"
#include "play/items.h"
#include "play/pickups.h"
#include "play/play_state.h"
#include "play/player.h"
#include "play/walls.h"

namespace hp::autoplay {

namespace {

// ------------------------------------------------------------ what it sees

struct Box {
  double l = 0, t = 0, r = 0, b = 0;
  bool hits(const Box& o) const { return l < o.r && o.l < r && t < o.b && o.t < b; }
  Box moved(double dx, double dy) const { return {l + dx, t + dy, r + dx, b + dy}; }
  Box grown(double m) const { return {l - m, t - m, r + m, b + m}; }
};

// Where an entity shows, from its image's size, origin and outline.
bool box_of(Runtime& r, const Entity& e, Box& out) {
  if (!r.sprites().exists(e.sprite)) return false;
  const Sprite& s = r.sprites().get(e.sprite);
  const double sx = e.image_xscale, sy = e.image_yscale;
  out = {e.x + (s.mask.left - s.xorigin) * sx, e.y + (s.mask.top - s.yorigin) * sy,
         e.x + (s.mask.right - s.xorigin) * sx, e.y + (s.mask.bottom - s.yorigin) * sy};
  if (out.l > out.r) std::swap(out.l, out.r);
  if (out.t > out.b) std::swap(out.t, out.b);
  return true;
}

struct Thing {
  std::string kind;
  double x = 0, y = 0, vx = 0, vy = 0;
  Box box;
};

struct View {
  bool player = false, dying = false;
  double px = 0, py = 0;
  Box pbox;
  int hooks = 0, hook_limit = 1;
  bool can_shoot = false;  // the countdown and the banners show when a shot is useless
  std::vector<Thing> balls, flyers, pickups, walls;
};

// Remembers where each thing stood a frame ago, to see how it moves.
class Eyes {
 public:
  void look(Runtime& r, View& v) {
    v = View{};
    std::unordered_map<std::uint64_t, std::pair<double, double>> now;
    auto seen = [&](Entity& e, std::vector<Thing>& into) {
      Thing t;
      t.kind = e.kind_name();
      t.x = e.x;
      t.y = e.y;
      if (!box_of(r, e, t.box)) return;
      auto it = last_.find(e.serial());
      if (it != last_.end()) {
        t.vx = e.x - it->second.first;
        t.vy = e.y - it->second.second;
      }
      now[e.serial()] = {e.x, e.y};
      into.push_back(t);
    };
    for (ball_parent* b : r.all<ball_parent>())
      if (b->alive()) seen(*b, v.balls);
    for (boss1* b : r.all<boss1>())
      if (b->alive()) seen(*b, v.balls);
    // Bugs and chasers by their own kinds: they share no kind base.
    for (bug* f : r.all<bug>())
      if (f->alive()) seen(*f, v.flyers);
    for (sperm* f : r.all<sperm>())
      if (f->alive()) seen(*f, v.flyers);
    for (pickup_parent* p : r.all<pickup_parent>())
      if (p->alive()) seen(*p, v.pickups);
    for (wall_parent* w : r.all<wall_parent>())
      if (w->alive()) seen(*w, v.walls);
    last_ = std::move(now);
    if (p1* p = r.first<p1>()) {
      v.player = true;
      v.px = p->x;
      v.py = p->y;
      box_of(r, *p, v.pbox);
      v.dying = p->sprite == r.sprites().find("p1death");
    }
    v.hooks = r.count<hook>();
    // The limit the rules hold, not the indicator on show: the two can differ.
    const int shoot = ps().playershoot;
    v.hook_limit = shoot >= 4 ? 99 : shoot;
    v.can_shoot = !r.exists<level_start>() && !r.exists<level_end>() && !r.exists<game_over>();
  }

 private:
  std::unordered_map<std::uint64_t, std::pair<double, double>> last_;
};

// ------------------------------------------------------------ what it expects

constexpr int horizon = 44;

// The usual floor bounce of a kind's motion, as its row gives it; a kind of
// no bounce is expected to come back up as a big ball would.
double rebound_of(const std::string& k) {
  const BallKind* own = nullptr;
  for (const BallKind& row : ball_kinds())
    if (k == row.name) own = &row;
  const BallKind* moves = own ? ball_kind_of_type(own->type) : nullptr;
  return moves && moves->rebound != no_rebound ? moves->rebound : -6;
}

bool in_wall(const Box& b, const std::vector<Thing>& walls) {
  for (const Thing& w : walls)
    if (b.hits(w.box)) return true;
  return false;
}

// The boxes a ball will fill over the next frames, by the rules of its motion
// as a player learns them. A player who sees `lag` frames late foresees from
// where the ball was then, and the first `lag` frames of it are past already.
void foresee_from(const Thing& b, const std::vector<Thing>& walls, std::vector<Box>& path, int horizon);
void foresee(const Thing& b, const std::vector<Thing>& walls, std::vector<Box>& path, int lag = 0) {
  foresee_from(b, walls, path, horizon + lag);
  path.erase(path.begin(), path.begin() + std::min<size_t>(path.size(), lag));
}

void foresee_from(const Thing& b, const std::vector<Thing>& walls, std::vector<Box>& path, int horizon) {
  path.clear();
  Box box = b.box;
  double x = b.x, y = b.y, vx = b.vx, vy = b.vy;
  const bool still = std::abs(b.vx) < 1e-9 && std::abs(b.vy) < 1e-9;
  if (still) {
    for (int t = 0; t < horizon; ++t) path.push_back(box);
    return;
  }
  if (b.kind == "boss1") {  // it walks level toward places of its own choosing
    for (int t = 1; t <= horizon; ++t) path.push_back(box.moved(std::clamp(x + vx * t, 40.0, 760.0) - x, 0));
    return;
  }
  if (b.kind == "purplesmall") {
    double dx = vx > 0 ? 2 : -2, dy = vy > 0 ? 6 : -6;
    for (int t = 0; t < horizon; ++t) {
      x += dx;
      y += dy;
      if (y > 372)
        dy = -6;
      else if (y < 5)
        dy = 6;
      if (x > 792) dx = -2;
      if (x < 8) dx = 2;
      Box at = box.moved(x - b.x, y - b.y);
      if (in_wall(at.moved(dx > 0 ? 2 : -2, 0), walls)) dx = -dx;
      if (in_wall(at.moved(0, dy + (dy > 0 ? 1 : -1)), walls)) dy = -dy;
      path.push_back(at);
    }
    return;
  }
  int dir = vx > 0.5 ? 1 : vx < -0.5 ? -1 : 0;
  double yy = vy;
  const double rebound = rebound_of(b.kind);
  for (int t = 0; t < horizon; ++t) {
    if (b.kind == "monster1" && y > 365) {
      yy += 0.1;
      y += yy;
    } else {
      x += dir;
      yy += 0.1;
      y += yy;
    }
    if (y > 372) yy = rebound;
    if (x > 792) dir = -1;
    if (x < 8) dir = 1;
    Box at = box.moved(x - b.x, y - b.y);
    if (dir != 0 && in_wall(at.moved(2 * dir, 0), walls)) dir = -dir;
    if (yy > 0 && in_wall(at.moved(0, yy + 1), walls))
      yy = -4;
    else if (yy < 0 && in_wall(at.moved(0, yy - 1), walls))
      yy = 1;
    path.push_back(at);
  }
}

// ------------------------------------------------------------ what it does

struct Choice {
  int walk = 0;  // -1 left, 0 stand, 1 right
  bool fire = false;
};

class Pilot {
 public:
  // `lag` is how many frames old the views it is given are (0 for the bot).
  Pilot(std::uint64_t noise, int lag = 0, int stop_error = -1)
      : rng_(noise),
        lag_(lag),
        stop_error_(stop_error),
        flyer_window_(lag > 0 ? 20 : 8),
        bug_cost_(lag > 0 ? 300 : 0) {}

  Choice decide(const View& v, long frame) {
    Choice c;
    if (!v.player || v.dying) return c;
    paths_.resize(v.balls.size() + v.flyers.size());
    for (size_t i = 0; i < v.balls.size(); ++i) foresee(v.balls[i], v.walls, paths_[i], lag_);
    for (size_t i = 0; i < v.flyers.size(); ++i) {
      // Flyers steer; they are expected to drift on as they go.
      auto& p = paths_[v.balls.size() + i];
      p.clear();
      if (v.flyers[i].kind == "bug") continue;  // a bug does not harm; its chasers do
      for (int t = 1 + lag_; t <= horizon + lag_; ++t)
        p.push_back(v.flyers[i].box.moved(v.flyers[i].vx * t, v.flyers[i].vy * t));
    }
    if (frame >= next_mood_) {
      // Now and then it changes its mind: another target, another offset.
      next_mood_ = frame + 30 + static_cast<long>(rng_() % 90);
      if (stop_error_ >= 0)  // a person's stop is off by a little, and no more with time
        offset_ = static_cast<double>(static_cast<int>(rng_() % (2 * stop_error_ + 1)) - stop_error_);
      else
        offset_ = static_cast<double>(static_cast<int>(rng_() % 41) - 20) * spread_;
      pick_ = static_cast<int>(rng_() % 3);
      wait_ = rng_() % 6 == 0;
      spread_ = std::min(3.0, spread_ + 0.02);
    }
    const double target = target_x(v);
    // Plans: walk one way for some frames, then stand; the safest that ends
    // nearest the target wins.
    struct Plan {
      int walk, frames;
    };
    static const Plan plans[] = {{0, 0},  {-1, 3},  {1, 3},  {-1, 8},  {1, 8}, {-1, 16},
                                 {1, 16}, {-1, 26}, {1, 26}, {-1, 40}, {1, 40}};
    double best_score = -1e18;
    for (const Plan& p : plans) {
      double x = v.px;
      int hit_at = horizon + 1;
      for (int t = 0; t < horizon && hit_at > horizon; ++t) {
        if (t < p.frames) x = std::clamp(x + 4 * p.walk, 0.0, 800.0);
        Box me = v.pbox.moved(x - v.px, 0).grown(3);
        me.t += 6;  // a hook in flight guards the head
        for (const auto& path : paths_)
          if (t < static_cast<int>(path.size()) && me.hits(path[t])) {
            hit_at = t;
            break;
          }
      }
      double end_x = std::clamp(v.px + 4 * p.walk * p.frames, 0.0, 800.0);
      double score = hit_at > horizon ? 1e6 - std::abs(end_x - target) : hit_at * 1000.0 - std::abs(end_x - target);
      if (p.walk == 0 && p.frames == 0) score += 0.5;  // standing still breaks ties
      if (score > best_score) {
        best_score = score;
        c.walk = p.walk;
        if (std::abs(target - v.px) < 3 && p.frames <= 3 && hit_at > horizon) c.walk = 0;
      }
    }
    c.fire = v.can_shoot && v.hooks < v.hook_limit && worth_a_shot(v);
    return c;
  }

 private:
  // A ball (or flyer) that a hook fired now would meet: it stands over the
  // column, or will cross it while the chain is up.
  bool worth_a_shot(const View& v) const {
    const double hx = v.px;
    auto column_blocked_below = [&](double top) {
      for (const Thing& w : v.walls)
        if (w.kind != "wall1" && w.box.l < hx + 4 && hx - 4 < w.box.r && w.box.b > top && w.box.t < v.py - 32)
          return true;
      return false;
    };
    auto crosses = [&](const std::vector<Box>& path, int upto) {
      for (int t = 0; t < upto && t < static_cast<int>(path.size()); ++t) {
        const Box& b = path[t];
        double tip = v.py - 32 - 8 * (t + 1);
        if (b.l < hx + 4 && hx - 4 < b.r && b.t < v.py - 32 && b.b > tip && !column_blocked_below(b.b)) return true;
      }
      return false;
    };
    // High targets need the chain up for longer before it meets them.
    for (size_t i = 0; i < v.balls.size(); ++i)
      if (crosses(paths_[i], wait_ ? 10 : horizon)) return true;
    for (size_t i = 0; i < v.flyers.size(); ++i)
      if (crosses(paths_[v.balls.size() + i], flyer_window_)) return true;
    // Bricks over the player that keep balls out of reach are worth breaking.
    for (const Thing& w : v.walls)
      if (w.kind == "wall1" && w.box.l < hx + 2 && hx - 2 < w.box.r && w.box.b < v.py - 40 && brick_shelters_ball(v, w))
        return true;
    return false;
  }

  static bool brick_shelters_ball(const View& v, const Thing& w) {
    for (const Thing& b : v.balls)
      if (b.box.b <= w.box.t + 2 && std::abs(b.x - (w.box.l + w.box.r) / 2) < 60) return true;
    return false;
  }

  double target_x(const View& v) {
    // Pick-ups on the floor nearby are worth the walk.
    for (const Thing& p : v.pickups)
      if (p.y > 340 && std::abs(p.x - v.px) < 140) return p.x;
    std::vector<std::pair<double, double>> options;  // cost, x
    for (size_t i = 0; i < v.balls.size(); ++i) {
      const Thing& b = v.balls[i];
      // Where it will be over the floor soonest: under its path, a little ahead.
      const auto& path = paths_[i];
      double aim = b.x;
      if (!path.empty()) {
        const Box& later = path[std::min<size_t>(path.size() - 1, 18)];
        aim = (later.l + later.r) / 2;
      }
      // The boss first: the longer it lives, the more balls it sheds.
      double cost = std::abs(aim - v.px) - (b.kind == "boss1" ? 150 : 0);
      if (b.kind == "monster1" && b.y > 360) cost += 200;  // wait for it to jump
      options.emplace_back(cost, aim);
    }
    for (const Thing& f : v.flyers)
      options.emplace_back(std::abs(f.x - v.px) + 40 + (f.kind == "bug" ? bug_cost_ : 0), f.x);
    if (options.empty()) return v.px;
    std::sort(options.begin(), options.end());
    size_t k = std::min<size_t>(options.size() - 1, static_cast<size_t>(pick_));
    if (k && options[k].first > options[0].first + 250) k = 0;
    return std::clamp(options[k].second + offset_, 12.0, 788.0);
  }

  std::mt19937_64 rng_;
  int lag_ = 0;
  int stop_error_ = -1;  // below 0: the bot's own growing spread
  // How far ahead a flyer's crossing of the column is worth a shot: a person
  // who sees a chaser late meets it early, with the hook already up.
  int flyer_window_ = 8;
  // A person goes after the balls first; a bug only when nothing is near.
  double bug_cost_ = 0;
  std::vector<std::vector<Box>> paths_;
  long next_mood_ = 0;
  double offset_ = 0;
  int pick_ = 0;
  bool wait_ = false;
  double spread_ = 1;
};

// ------------------------------------------------------------ keys

struct Keys {
  bool left = false, right = false, space = false;
  void to(Choice c, std::vector<InputEvent>& out) {
    set(left, c.walk < 0, key::left, out);
    set(right, c.walk > 0, key::right, out);
    // A shot is a fresh press: down in one frame, up in the next.
    if (space)
      set(space, false, key::space, out);
    else if (c.fire)
      set(space, true, key::space, out);
  }
  static void set(bool& held, bool want, int code, std::vector<InputEvent>& out) {
    if (held == want) return;
    held = want;
    out.push_back(InputEvent::of(want ? InputEvent::key_down : InputEvent::key_up, code));
  }
  void apply(const InputEvent& e) {
    bool down = e.type == InputEvent::key_down;
    if (e.type != InputEvent::key_down && e.type != InputEvent::key_up) return;
    if (e.code == key::left) left = down;
    if (e.code == key::right) right = down;
    if (e.code == key::space) space = down;
  }
};

// ------------------------------------------------------------ one attempt

struct Run {
  std::vector<ScriptedEvent> input;  // every event handed over, frames from the scene's first
  long died = -1;                    // the frame the player was seen dying
  long frames = 0;
  bool cleared = false;
  std::optional<ReplayFile> take;
};

// Plays from the scene's start: the first `keep` frames with the input of
// `prefix`, then the pilot decides.
Run attempt(Runtime& r, int index, std::uint64_t seed, const std::vector<ScriptedEvent>& prefix, long keep,
            std::uint64_t noise, const Budget& budget, long& played) {
  Run run;
  ReplayTaker taker(r, [&](const ReplayFile& f, bool left) {
    if (left && !run.take) run.take = f;
  });
  r.random().set_fixed_seed(seed);
  reset_play_state();
  r.input().reset();
  r.start_scene(index);
  Eyes eyes;
  Pilot pilot(noise);
  Keys keys;
  View view;
  size_t next_prefix = 0;
  std::vector<InputEvent> events;
  long cleared_at = -1;
  while (true) {
    const long f = r.scene_frame() + 1;
    events.clear();
    eyes.look(r, view);
    if (f <= keep) {
      while (next_prefix < prefix.size() && prefix[next_prefix].frame == f)
        events.push_back(prefix[next_prefix++].event);
      for (auto& e : events) keys.apply(e);
    } else {
      keys.to(pilot.decide(view, f), events);
    }
    for (auto& e : events) {
      r.push_event(e);
      run.input.push_back({f, e});
    }
    r.run_frame(false);
    ++played;
    run.frames = f;
    if (run.take) {
      run.cleared = run.take->cleared >= 0 && run.take->next == index + 1;
      return run;
    }
    if (cleared_at < 0 && r.exists<level_end>()) cleared_at = f;
    p1* p = r.first<p1>();
    if (!p || p->sprite == r.sprites().find("p1death")) {
      run.died = f;
      return run;
    }
    if (cleared_at < 0 && f >= budget.level_frames) return run;  // stuck
    if (cleared_at >= 0 && f > cleared_at + 400) return run;     // the banner never led on
  }
}

// A service client that holds one ticket and hands it to every run: each
// attempt is a fresh game that asks for it at the endless scene's entry.
class HeldTicket : public ScoreClient {
 public:
  explicit HeldTicket(RunTicket t) : ticket_(std::move(t)) {}
  void start() override {}
  int status() override { return 0; }
  void submit(int, const std::string&, double, int) override {}
  std::string user(int, int) override { return "N/A"; }
  double score(int, int) override { return 0; }
  RunTicket take_run_ticket() override { return ticket_; }

 private:
  RunTicket ticket_;
};

struct EndlessRun {
  std::vector<ScriptedEvent> input;
  long died = -1;  // a death before the frames asked for
  long frames = 0;
  double coins = 0;
  std::optional<ReplayFile> take;
};

// One endless attempt: the first `keep` frames with the input of `prefix`,
// then the pilot until frame `target`, then hands off the keys until the
// game over.
EndlessRun endless_attempt(const std::shared_ptr<const GameData>& data, const RunTicket& ticket, long target,
                           const std::vector<ScriptedEvent>& prefix, long keep, std::uint64_t noise, long& played,
                           const std::string& data_dir, int decide_every) {
  EndlessRun run;
  Game game(data);
  Game::Scope in(game);
  Runtime& r = game.runtime();
  r.debug().set_echo(false);
  if (!data_dir.empty()) r.set_data_dir(data_dir);
  HeldTicket client(ticket);
  set_score_client(&client);
  {
    ReplayTaker taker(r, [&](const ReplayFile& f, bool) {
      if (!run.take) run.take = f;
    });
    reset_play_state();
    ps().lives = 2;
    ps().playername = ticket.user;
    r.start_scene(r.find_scene(endless_scene));
    Eyes eyes;
    Pilot pilot(noise);
    Keys keys;
    View view;
    Choice held;
    size_t next_prefix = 0;
    std::vector<InputEvent> events;
    // Standing still, it is hit three times soon; past this something is wrong.
    const long give_up = target + 60L * 60 * 10;
    while (true) {
      const long f = r.scene_frame() + 1;
      events.clear();
      // Speeds are seen from one frame to the next: looking starts just
      // before the pilot takes over.
      if (f >= keep - 1) eyes.look(r, view);
      if (f <= keep) {
        while (next_prefix < prefix.size() && prefix[next_prefix].frame == f)
          events.push_back(prefix[next_prefix++].event);
        for (auto& e : events) keys.apply(e);
      } else if (f <= target) {
        // A person acts a few times a second, not every frame: choices are
        // held between looks (so the run's input is as long as a person's).
        if ((f - keep - 1) % decide_every == 0) {
          held = pilot.decide(view, f);
          keys.to(held, events);
        } else {
          keys.to({held.walk, false}, events);
        }
      } else {
        keys.to(Choice{}, events);
      }
      for (auto& e : events) {
        r.push_event(e);
        run.input.push_back({f, e});
      }
      r.run_frame(false);
      ++played;
      run.frames = f;
      if (run.take) break;
      if (f <= target) {
        p1* p = r.first<p1>();
        if (!p || p->sprite == r.sprites().find("p1death")) {
          run.died = f;
          break;
        }
      }
      if (f > give_up) break;
    }
    run.coins = ps().coins;
  }
  set_score_client(nullptr);
  return run;
}

}  // namespace

Endless survive_endless(const std::shared_ptr<const GameData>& data, const RunTicket& ticket, long frames,
                        const Budget& budget, const std::string& data_dir) {
  Endless out;
  std::mt19937_64 noise(ticket.seed * 7919 + 1);
  std::vector<ScriptedEvent> prefix;
  long keep = 0;
  int fails_here = 0;
  long last_fault = -1;
  while (out.frames_played < budget.frames) {
    ++out.attempts;
    EndlessRun run =
        endless_attempt(data, ticket, frames, prefix, keep, noise(), out.frames_played, data_dir, budget.decide_every);
    if (run.died < 0) {
      if (!run.take) {
        out.why = "no game over within " + std::to_string(run.frames) + " frames";
        return out;
      }
      out.lasted = true;
      out.replay = *run.take;
      out.coins = run.coins;
      out.furthest = frames;
      return out;
    }
    const long fault = run.died;
    out.furthest = std::max(out.furthest, fault);
    // As in a level: back before the death, further the more often it dies
    // around the same place (never all the way from the start: a long run
    // lost to one bad spot would cost the whole run again).
    if (std::abs(fault - last_fault) < 120)
      ++fails_here;
    else
      fails_here = 0;
    last_fault = fault;
    const long back = 30L << std::min(fails_here, 9);
    keep = std::max(0L, fault - back);
    prefix.clear();
    for (auto& e : run.input)
      if (e.frame <= keep) prefix.push_back(e);
  }
  out.why = "not alive for " + std::to_string(frames) + " frames within " + std::to_string(budget.frames) +
            " frames over " + std::to_string(out.attempts) + " attempts; the furthest run lasted " +
            std::to_string(out.furthest) + " frames";
  return out;
}

Try human_try(Runtime& r, int index, std::uint64_t seed, const Human& human, const Budget& budget) {
  Try out;
  r.random().set_fixed_seed(seed);
  reset_play_state();
  r.input().reset();
  r.start_scene(index);
  Eyes eyes;
  const int lag = std::max(0, human.delay);
  Pilot pilot(seed * 2654435761u + static_cast<std::uint64_t>(index), lag, std::max(0, human.stop_error));
  std::mt19937_64 hand(seed ^ 0x9e3779b97f4a7c15ull);
  Keys keys;
  // What it saw, oldest first; it acts on the oldest. Its own place it knows
  // from its own steps, so that is taken as it is now.
  std::vector<View> seen(static_cast<size_t>(lag) + 1);
  size_t head = 0;
  long fire_at = -1;
  std::vector<InputEvent> events;
  long cleared_at = -1;
  for (long f = 1;; ++f) {
    View now;
    eyes.look(r, now);
    seen[head] = now;
    head = (head + 1) % seen.size();
    View v = seen[head];  // `lag` frames old (empty before it has seen that long)
    v.player = now.player;
    v.dying = now.dying;
    v.px = now.px;
    v.py = now.py;
    v.pbox = now.pbox;
    Choice c = pilot.decide(v, f);
    if (c.fire && fire_at < 0)
      fire_at = f + static_cast<long>(hand() % static_cast<std::uint64_t>(std::max(0, human.fire_late) + 1));
    c.fire = fire_at >= 0 && f >= fire_at;
    events.clear();
    const bool was_down = keys.space;
    keys.to(c, events);
    if (!was_down && keys.space) fire_at = -1;
    for (auto& e : events) r.push_event(e);
    r.run_frame(false);
    for (auto& e : events)
      if (e.type == InputEvent::key_down && e.code == key::space) ++out.shots;
    out.frames = f;
    if (cleared_at < 0 && r.exists<level_end>()) {
      cleared_at = f;
      out.cleared = true;
      return out;
    }
    p1* p = r.first<p1>();
    if (!p || p->sprite == r.sprites().find("p1death")) {
      out.died = true;
      return out;
    }
    if (f >= budget.level_frames) return out;
  }
}

Outcome clear_level(Runtime& r, int index, std::uint64_t seed, const Budget& budget) {
  Outcome out;
  std::mt19937_64 noise(seed * 7919 + static_cast<std::uint64_t>(index));
  std::vector<ScriptedEvent> prefix;
  long keep = 0;
  int fails_here = 0;
  long last_fault = -1;
  while (out.frames_played < budget.frames) {
    ++out.attempts;
    Run run = attempt(r, index, seed, prefix, keep, noise(), budget, out.frames_played);
    if (run.cleared) {
      out.cleared = true;
      out.replay = *run.take;
      for (auto& e : out.replay.input)
        if (e.event.type == InputEvent::key_down && e.event.code == key::space) ++out.shots;
      return out;
    }
    const long fault = run.died >= 0 ? run.died : run.frames;
    out.furthest = std::max(out.furthest, fault);
    // Go back before the fault; the more often it fails around the same
    // place, the further back it goes, up to starting over.
    if (std::abs(fault - last_fault) < 120)
      ++fails_here;
    else
      fails_here = 0;
    last_fault = fault;
    long back = run.died >= 0 ? 30L << std::min(fails_here, 7) : 600L << std::min(fails_here, 4);
    if (fails_here > 9 && fails_here % 4 == 0) back = fault;  // a fresh start now and then
    keep = std::max(0L, fault - back);
    prefix.clear();
    for (auto& e : run.input)
      if (e.frame <= keep) prefix.push_back(e);
  }
  out.why = "not cleared within " + std::to_string(budget.frames) + " frames over " + std::to_string(out.attempts) +
            " attempts; the furthest run lasted " + std::to_string(out.furthest) + " frames";
  return out;
}

}  // namespace hp::autoplay
