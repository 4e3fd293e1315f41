/*
 * Finds the asset and scene folders and fills a runtime with kinds, sprites, scenes and the play
 * state's fields. A game either loads its own data through load_game_data, or takes over a
 * GameData that load_shared_game_data read once. Both routes go through load_into, which reads the
 * scene files against a kind registry, so setup_kinds has to run before load_game_data.
 */
#include "setup.h"

#include <unistd.h>

#include <climits>

#include "flow/kinds.h"
#include "flow/scene_names.h"
#include "play/play_state.h"
#include "runtime/engine/files.h"
#ifdef HOOKPOP_HAS_SERVICE
#include "service/tarvex.h"
#endif

namespace hp {

namespace {
std::string exe_dir(const std::string& argv0) {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length; a failed
  // call gives -1 and argv0 is used instead.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : argv0;
  size_t slash = p.rfind('/');
  // "/opt/bin/hookpop" gives "/opt/bin"; a bare "hookpop" gives ".".
  return slash == std::string::npos ? "." : p.substr(0, slash);
}
}  // namespace

GamePaths default_game_paths(const std::string& argv0) {
  GamePaths p{HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_ASSETS) + "/scenes"};
  std::string dir = exe_dir(argv0);
  // Installed: PREFIX/bin/hookpop reads PREFIX/share/hookpop, wherever the
  // prefix was moved. Beside the executable wins (a build folder, a bundle).
  const std::string shared = dir + "/../share/hookpop";
  // Later matches overwrite earlier ones, so the order of these four tests is the priority. Assets
  // and scenes are decided separately and may come from different places.
  if (file_exists(shared + "/assets/sprites.json")) p.assets = shared + "/assets";
  if (file_exists(shared + "/scenes/scenes.json")) p.scenes = shared + "/scenes";
  if (file_exists(dir + "/assets/sprites.json")) p.assets = dir + "/assets";
  if (file_exists(dir + "/scenes/scenes.json")) p.scenes = dir + "/scenes";
  return p;
}

namespace {
void register_kinds(KindRegistry& kinds) {
  register_game_kinds(kinds);
#ifdef HOOKPOP_HAS_SERVICE
  tarvex::register_service_kinds(kinds);
#endif
  kinds.finalize();
}
}  // namespace

void setup_kinds(Runtime& r) {
  register_kinds(r.kinds());
  r.set_state_fields([](FieldVisitor& v) { ps().fields(v); });
}

namespace {
bool load_into(SpriteBank& sprites, const KindRegistry& kinds, const GamePaths& paths, bool pixels,
               std::vector<SceneDef>& scenes, std::string& error) {
  std::string err = pixels ? sprites.load_dir(paths.assets) : sprites.load_catalogue(paths.assets);
  if (!err.empty()) {
    error = err + " (the asset generator writes this folder at build time)";
    return false;
  }
  if (!load_scene_order(paths.scenes, &kinds, scenes, error)) return false;
  // An empty string means no fault, so error ends up empty on success.
  error = check_named_scenes(scenes);
  return error.empty();
}
}  // namespace

bool load_game_data(Runtime& r, const GamePaths& paths, std::string& error, bool pixels) {
  std::vector<SceneDef> scenes;
  if (!load_into(r.sprites(), r.kinds(), paths, pixels, scenes, error)) return false;
  // Reached only after every check passed: a failed load leaves the runtime's scenes as they were.
  r.set_scenes(std::move(scenes));
  return true;
}

std::shared_ptr<const GameData> load_shared_game_data(const GamePaths& paths, bool pixels, std::string& error) {
  // The kinds only check the scene files; every game registers its own.
  KindRegistry kinds;
  register_kinds(kinds);
  auto data = std::make_shared<GameData>();
  std::vector<SceneDef> scenes;
  if (!load_into(data->sprites, kinds, paths, pixels, scenes, error)) return nullptr;
  data->scenes = std::make_shared<const std::vector<SceneDef>>(std::move(scenes));
  return data;
}

void use_game_data(Runtime& r, const GameData& data) {
  r.sprites() = data.sprites;
  r.share_scenes(data.scenes);
}

}  // namespace hp
