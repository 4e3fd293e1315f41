// Scenes as data: a scene file names the scene (shown as the level title),
// an optional background, and the entities it places with their field values.
#pragma once
#include <string>
#include <vector>

#include "value.h"

namespace hp {

class KindRegistry;
using KindId = int;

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

// What a scene is to the game, declared by its file ("role"). Code asks the
// role, never the scene's place in the order or what it happens to place.
// A file without a role is a level: the campaign's levels and the hand-made
// level files of tests and players make up nearly every scene.
enum class SceneRole { boot, title, world_select, level, endless, world_end, finale };
const char* role_name(SceneRole role);
// False when the text names no role.
bool parse_role(const std::string& text, SceneRole& out);
// A scene the player plays in: a campaign level or an endless run.
constexpr bool is_play(SceneRole role) { return role == SceneRole::level || role == SceneRole::endless; }

struct SceneDef {
  std::string name;
  SceneRole role = SceneRole::level;
  std::string background;  // sprite name, may be empty
  int speed = 60;          // frames per second
  std::vector<PlacedEntity> entities;
  std::string file;    // the file it came from, if any (a restart reads it again)
  std::string source;  // where it was read from, for messages
  int background_line = 1;
};

// The types a placed entity's field value can take.
enum class FieldType { real, whole, text };
// The fields a scene file may set on an entity of kind k: the kind's own and
// the built-in image and depth fields.
std::vector<std::pair<std::string, FieldType>> placeable_fields(const KindRegistry& kinds, KindId k);
// How far a scene file may place an entity from the field's origin, and how
// far it may scale one (either way).
constexpr double placed_position_limit = 100000;
constexpr double placed_scale_limit = 100;
// True for the fields that scale an entity's box.
bool scales_box(const std::string& field);
// Why v does not fit a field of that type ("must be a whole number", ...), or "".
std::string field_value_fault(FieldType type, const Value& v);

// Parse a scene file's text. On a fault returns false with "FILE:LINE: why".
// With kinds given, unknown kind names, unknown field names and values that
// do not fit their field are faults too.
bool parse_scene(const std::string& text, const std::string& origin, const KindRegistry* kinds, SceneDef& out,
                 std::string& error);
bool load_scene_file(const std::string& path, const KindRegistry* kinds, SceneDef& out, std::string& error);

class SpriteBank;
// What parsing alone cannot see: the background and every kind's sprite in the
// sprite set, scene indices within the order, entities placed clear of what
// their kind must not overlap. On a fault returns false with "FILE:LINE: why".
bool check_scene_references(const SceneDef& scene, const KindRegistry& kinds, const SpriteBank& sprites,
                            int scene_count, std::string& error);

// The fixed scene order: scenes.json in the scene folder lists the scene files
// in play order.
bool load_scene_order(const std::string& dir, const KindRegistry* kinds, std::vector<SceneDef>& out,
                      std::string& error);

}  // namespace hp
