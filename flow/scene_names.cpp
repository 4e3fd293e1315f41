/*
 * Looks up each entry of named_scenes in the scene order and reports the first whose role differs.
 */
#include "scene_names.h"

namespace hp {

std::string check_named_scenes(const std::vector<SceneDef>& order) {
  for (const NamedScene& n : named_scenes) {
    const SceneDef* found = nullptr;
    // If a name occurs twice, the last scene counts.
    for (const SceneDef& s : order)
      if (s.name == n.name) found = &s;
    if (found && found->role != n.role)
      return found->source + ": scene \"" + n.name + "\" must have the role \"" + role_name(n.role) + "\", not \"" +
             role_name(found->role) + "\"";
  }
  return "";
}

}  // namespace hp
