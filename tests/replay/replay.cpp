/*
 * Turns a case and its input into a run of the game, and the run into text that can be compared.
 * run() starts the case's scene from its seed, then for each frame gathers scripted and decided
 * events, pushes them, runs the frame and keeps its trace line. The runtime must already have been
 * through load_game(), since run() looks the scene up in it.
 */
#include "replay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/setup.h"
#include "play/balls.h"
#include "play/play_state.h"
#include "play/player.h"
#include "runtime/game/replay_file.h"

namespace hp::replay {

// Each line is a key and a value without spaces. An absent key leaves its field in out as it was;
// an unknown one stops the reading, with earlier lines already stored.
bool read_case(const std::string& path, Case& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "name")
      ls >> out.name;
    else if (key == "seed")
      ls >> out.seed;
    else if (key == "scene")
      ls >> out.scene;
    else if (key == "frames")
      ls >> out.frames;
    else if (key == "input")
      ls >> out.input;
    else {
      error = path + ":" + std::to_string(n) + ": unknown key '" + key + "'";
      return false;
    }
  }
  return true;
}

std::string case_text(const Case& c) {
  std::ostringstream o;
  o << "name " << c.name << "\nseed " << c.seed << "\nscene " << c.scene << "\nframes " << c.frames << "\ninput "
    << c.input << "\n";
  return o.str();
}

std::string trace_line(Runtime& r) {
  const PlayState& s = ps();
  int balls = r.count<ball_parent>(), hooks = r.count<hook>();
  double px = -1;
  int death = -1;
  if (p1* p = r.first<p1>()) {
    px = p->x;
    death = p->death;
  }
  // Every entity's position folded into one number, so drift anywhere shows.
  double sum = 0;
  long n = 0;
  for (KindId k = 0; k < r.kinds().size(); ++k) {
    if (r.kinds().info(k).parent != -1) continue;  // roots cover their descendants
    for (Entity* e : r.all(k)) {
      if (!e->alive()) continue;
      // Unequal weights make a swap of x and y show: (10, 20) adds 170, (20, 10) adds 130.
      sum += e->x * 3 + e->y * 7;
      ++n;
    }
  }
  char buf[256];
  // Recorded traces are compared as whole strings and their fields are found by " key=", so a
  // change to this format invalidates the recordings.
  std::snprintf(buf, sizeof buf, "%ld scene=%d coins=%g balls=%d hooks=%d p1=%g/%d ps=%d%d%d%d n=%ld sum=%.4f",
                r.frame(), r.scene_index(), s.coins, balls, hooks, px, death, s.playershoot, s.ballmove,
                s.playercollision, s.playermove, n, sum);
  return buf;
}

bool load_game(Runtime& r, std::string& error) {
  setup_kinds(r);
  GamePaths paths{HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"};
  r.debug().set_echo(false);
  return load_game_data(r, paths, error);
}

std::vector<std::string> run(Runtime& r, const Case& c, const std::vector<ScriptedEvent>& script,
                             const std::function<void(Runtime&, long, std::vector<InputEvent>&)>& decide,
                             std::vector<ScriptedEvent>* used) {
  reset_play_state();
  // Seeded before start_scene(), so that random draws made while the scene starts also follow the
  // case's seed.
  r.random().set_fixed_seed(c.seed);
  int index = r.find_scene(c.scene);
  if (index < 0) index = std::atoi(c.scene.c_str());  // a scene given by its index
  r.start_scene(index);
  std::vector<std::string> trace;
  std::vector<InputEvent> events;
  while (r.frame() < c.frames && !r.quitting()) {
    const long f = r.frame() + 1;  // events take effect at the start of their frame
    events.clear();
    // The whole script is scanned for each frame, so it need not be sorted; events of one frame
    // keep their script order, and decided ones follow them.
    for (auto& s : script)
      if (s.frame == f) events.push_back(s.event);
    if (decide) decide(r, f, events);
    for (auto& e : events) {
      r.push_event(e);
      if (used) used->push_back({f, e});
    }
    r.run_frame();
    trace.push_back(trace_line(r));
  }
  return trace;
}

std::string script_text(const std::vector<ScriptedEvent>& events) {
  std::string text;
  for (auto& s : events) text += input_event_text(s) + '\n';
  return text;
}

}  // namespace hp::replay
