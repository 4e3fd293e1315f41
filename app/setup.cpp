#include "setup.h"

#include <unistd.h>

#include <climits>

#include "flow/kinds.h"
#include "flow/scene_names.h"
#include "play/play_state.h"
#include "runtime/files.h"
#ifdef HOOKPOP_HAS_SERVICE
#include "service/tarvex.h"
#endif

namespace hp {

namespace {
std::string exe_dir(const std::string& argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : argv0;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}
}  // namespace

GamePaths default_game_paths(const std::string& argv0) {
  GamePaths p{HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_ASSETS) + "/scenes"};
  std::string dir = exe_dir(argv0);
  // Installed: PREFIX/bin/hookpop reads PREFIX/share/hookpop, wherever the
  // prefix was moved. Beside the executable wins (a build folder, a bundle).
  const std::string shared = dir + "/../share/hookpop";
  if (file_exists(shared + "/assets/sprites.json")) p.assets = shared + "/assets";
  if (file_exists(shared + "/scenes/scenes.json")) p.scenes = shared + "/scenes";
  if (file_exists(dir + "/assets/sprites.json")) p.assets = dir + "/assets";
  if (file_exists(dir + "/scenes/scenes.json")) p.scenes = dir + "/scenes";
  return p;
}

void setup_kinds(Runtime& r) {
  register_game_kinds(r.kinds());
#ifdef HOOKPOP_HAS_SERVICE
  tarvex::register_service_kinds(r.kinds());
#endif
  r.kinds().finalize();
  r.set_state_fields([](FieldVisitor& v) { ps().fields(v); });
}

bool load_game_data(Runtime& r, const GamePaths& paths, std::string& error) {
  std::string err = r.sprites().load_dir(paths.assets);
  if (!err.empty()) {
    error = err + " (the asset generator writes this folder at build time)";
    return false;
  }
  std::vector<SceneDef> scenes;
  if (!load_scene_order(paths.scenes, &r.kinds(), scenes, error)) return false;
  error = check_named_scenes(scenes);
  if (!error.empty()) return false;
  r.set_scenes(std::move(scenes));
  return true;
}

}  // namespace hp
