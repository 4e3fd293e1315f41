// Recorded headless runs kept as data. A case names a seed, a starting scene,
// a frame count and an input script; its trace is one line per frame with the
// scene, the score, the field's counts and a checksum of every position, so a
// replay that drifts is caught in the frame where it starts to.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/engine/input.h"
#include "runtime/engine/runtime.h"

namespace hp::replay {

struct Case {
  std::string name;
  unsigned long long seed = 1;
  std::string scene;  // name in the scene order
  long frames = 0;
  std::string input;  // script file, relative to the case file
};

bool read_case(const std::string& path, Case& out, std::string& error);
std::string case_text(const Case& c);

// One frame's outcome as a line of text.
std::string trace_line(Runtime& r);

// A runtime holding the game with its real scenes and sprites.
bool load_game(Runtime& r, std::string& error);

// Runs a case in this process: `decide` (may be empty) adds events for the
// frame about to run, beside the scripted ones; every event used is appended
// to `used`. Returns the trace, one line per frame.
std::vector<std::string> run(Runtime& r, const Case& c, const std::vector<ScriptedEvent>& script,
                             const std::function<void(Runtime&, long, std::vector<InputEvent>&)>& decide,
                             std::vector<ScriptedEvent>* used);

std::string script_text(const std::vector<ScriptedEvent>& events);

}  // namespace hp::replay
