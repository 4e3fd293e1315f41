// The scenes the game's code leads to by name. A misspelt name here is a
// build error rather than a scene change that never happens; the game data
// is checked at load to hold each of them with the role the code expects.
#pragma once
#include <string>
#include <vector>

#include "runtime/engine/scene.h"

namespace hp {

inline constexpr char boot_scene[] = "Boot";
inline constexpr char title_scene[] = "main";
inline constexpr char world_select_scene[] = "SelectLevel";
inline constexpr char endless_scene[] = "panic";

struct NamedScene {
  const char* name;
  SceneRole role;
};
inline constexpr NamedScene named_scenes[] = {
    {boot_scene, SceneRole::boot},
    {title_scene, SceneRole::title},
    {world_select_scene, SceneRole::world_select},
    {endless_scene, SceneRole::endless},
};

// "" when every named scene the order holds has the role the code expects,
// else what is wrong. (A small order of a test or a tool may lack some.)
std::string check_named_scenes(const std::vector<SceneDef>& order);

}  // namespace hp
