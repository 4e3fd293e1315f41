// Records the road runs as replay cases (see road.h):
//   replay_record_road DIR campaign|endless SEED
// The pilot plays from the first frame; the case, its input and its trace
// are written as data. The campaign run ends where the second back press
// quits; the endless run a short while after it is back on the title.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "replay.h"
#include "road.h"

using namespace hp;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: replay_record_road DIR campaign|endless SEED\n");
    return 2;
  }
  std::string dir = argv[1], which = argv[2];
  replay::Road road = which == "endless" ? replay::Road::endless : replay::Road::campaign;
  replay::Case c;
  c.name = "road_" + which;
  c.scene = "Boot";
  c.seed = std::stoull(argv[3]);
  c.frames = 20000;
  c.input = c.name + ".input";

  Runtime r;
  set_current_runtime(&r);
  std::string err;
  if (!replay::load_game(r, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::filesystem::path data = std::filesystem::temp_directory_path() / ("hookpop_record_" + which);
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  r.set_data_dir(data.string());
  std::vector<ScriptedEvent> used;
  auto trace = replay::run(r, c, {}, replay::road_pilot(road), &used);
  std::filesystem::remove_all(data);

  if (road == replay::Road::campaign) {
    if (!r.quitting()) {
      std::fprintf(stderr, "the campaign run did not reach its end; try another seed\n");
      return 1;
    }
  } else {
    // Back on the title after play: keep a short tail of it.
    long back = -1;
    bool played = false;
    for (size_t i = 0; i < trace.size() && back < 0; ++i) {
      played = played || trace[i].find(" scene=3 ") != std::string::npos;
      if (played && trace[i].find(" scene=1 ") != std::string::npos) back = static_cast<long>(i) + 1;
    }
    if (back < 0) {
      std::fprintf(stderr, "the endless run did not get back to the title; try another seed\n");
      return 1;
    }
    trace.resize(back + replay::road_title_tail);
    std::erase_if(used, [&](const ScriptedEvent& e) { return e.frame > static_cast<long>(trace.size()); });
  }
  c.frames = static_cast<long>(trace.size());
  std::ofstream(dir + "/" + c.name + ".replay") << replay::case_text(c);
  std::ofstream(dir + "/" + c.input) << replay::script_text(used);
  std::ofstream t(dir + "/" + c.name + ".trace");
  for (auto& l : trace) t << l << '\n';
  std::printf("%s: %zu frames, last: %s\n", c.name.c_str(), trace.size(), trace.back().c_str());
  return 0;
}
