// Scenes as data: a scene file names the scene (shown as the level title),
// an optional background, and the entities it places with their field values.
#pragma once
#include <string>
#include <vector>

#include "value.h"

namespace hp {

class KindRegistry;

struct PlacedField {
  std::string name;
  Value value;
};

struct PlacedEntity {
  std::string kind;
  double x = 0, y = 0;
  std::vector<PlacedField> fields;
  int line = 0;  // where it stands in its file, for messages
};

struct SceneDef {
  std::string name;
  std::string background;  // sprite name, may be empty
  int speed = 60;          // frames per second
  std::vector<PlacedEntity> entities;
  std::string file;  // the file it came from, if any (a restart reads it again)
};

// Parse a scene file's text. On a fault returns false with "FILE:LINE: why".
// With kinds given, unknown kind names are faults too.
bool parse_scene(const std::string& text, const std::string& origin, const KindRegistry* kinds, SceneDef& out,
                 std::string& error);
bool load_scene_file(const std::string& path, const KindRegistry* kinds, SceneDef& out, std::string& error);

// The fixed scene order: scenes.json in the scene folder lists the scene files
// in play order.
bool load_scene_order(const std::string& dir, const KindRegistry* kinds, std::vector<SceneDef>& out,
                      std::string& error);

}  // namespace hp
