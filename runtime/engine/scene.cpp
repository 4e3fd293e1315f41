/*
 * Turns scene files into SceneDef records and checks them before the game runs them. Parsing goes
 * from JSON text through parse_scene, which load_scene_file calls for one file and
 * load_scene_order calls, by way of load_scene_file, for every entry of scenes.json. Faults come
 * back as a false result with an error text, which where possible starts with the file and line.
 * The field rules used while parsing are ordinary functions, so the runtime can apply the same
 * ones when it fills entities. check_scene_references is a separate later step, because it needs
 * the sprite bank and the number of scenes.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "boxes.h"
#include "files.h"
#include "kinds.h"
#include "sprites.h"

namespace hp {

namespace {

// Lines of the entity objects in order: each is the line holding the next
// "kind" key. One pass over the text for the whole scene.
class KindLines {
 public:
  explicit KindLines(const std::string& text) : text_(text) {}
  int next() {
    // Returns 0 once no key is left. Otherwise the newlines between the previous key and this one
    // are added to the running line, so no character is counted twice: with the first key after
    // one newline the result is 2.
    size_t at = text_.find("\"kind\"", pos_);
    if (at == std::string::npos) return 0;
    for (; pos_ < at; ++pos_) line_ += text_[pos_] == '\n';
    // Steps over the six characters of the quoted key, so the next search cannot find the same one
    // again.
    pos_ = at + 6;
    return line_;
  }

 private:
  // Held by reference, so the text must outlive this object.
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
};

int line_of_offset(const std::string& text, size_t off) {
  int line = 1;
  for (size_t i = 0; i < off && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// The named fields a kind has, and their types, read from one instance.
struct FieldTypes : FieldVisitor {
  // Keeps the order in which the kind visits its fields.
  std::vector<std::pair<std::string, FieldType>> list;
  void field(const char* n, double&) override { list.push_back({n, FieldType::real}); }
  void field(const char* n, int&) override { list.push_back({n, FieldType::whole}); }
  void field(const char* n, std::string&) override { list.push_back({n, FieldType::text}); }
};

}  // namespace

// Learns the list by making a throwaway instance and letting it visit its own fields; only names
// and types are kept, the values are ignored. The image fields and depth are appended by hand,
// matching the ones Runtime::enter sets itself outside the visitor.
std::vector<std::pair<std::string, FieldType>> placeable_fields(const KindRegistry& kinds, KindId k) {
  FieldTypes t;
  std::unique_ptr<Entity> e = kinds.info(k).make();
  e->fields(t);
  for (const char* n : {"image_index", "image_speed", "image_xscale", "image_yscale"})
    t.list.push_back({n, FieldType::real});
  t.list.push_back({"depth", FieldType::whole});
  return t.list;
}

// parse_scene holds these fields to placed_scale_limit, so a new field that enlarges a box has to
// be named here to be limited.
bool scales_box(const std::string& field) {
  return field == "image_xscale" || field == "image_yscale" || field == "size";
}

// Returns the tail of a sentence, which parse_scene puts after the field's name; an empty text
// means the value fits.
std::string field_value_fault(FieldType type, const Value& v) {
  switch (type) {
    case FieldType::text:
      return v.is_text() ? "" : "must be a text";
    case FieldType::real:
      if (v.is_text()) return "must be a number";
      return std::isfinite(v.number()) ? "" : "is out of range";
    case FieldType::whole: {
      if (v.is_text()) return "must be a whole number";
      double d = v.number();
      // Range comes before the whole-number test, so that a value passing both can be cast to int:
      // 3000000000 is out of range, while 2.5 gets past this line and fails the next because its
      // floor is 2.
      if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return "is out of range";
      return d == std::floor(d) ? "" : "must be a whole number";
    }
  }
  return "";
}

namespace {
// Both directions of the conversion read this table, so a new role needs one entry here; the
// message in parse_scene lists the names separately and must be extended too.
constexpr std::pair<SceneRole, const char*> role_names[] = {
    {SceneRole::boot, "boot"},     {SceneRole::title, "title"},     {SceneRole::world_select, "world_select"},
    {SceneRole::level, "level"},   {SceneRole::endless, "endless"}, {SceneRole::world_end, "world_end"},
    {SceneRole::finale, "finale"},
};
}  // namespace

const char* role_name(SceneRole role) {
  for (auto& [r, n] : role_names)
    if (r == role) return n;
  // Reached only for a role absent from the table; the answer matches the default role of
  // SceneDef.
  return "level";
}

// Leaves out untouched when nothing matches. The comparison is exact, so case matters.
bool parse_role(const std::string& text, SceneRole& out) {
  for (auto& [r, n] : role_names)
    if (text == n) {
      out = r;
      return true;
    }
  return false;
}

// Fills a local SceneDef and moves it to out only after the last check, so a failed parse leaves
// the caller's scene as it was. With kinds null only the shape of the file, positions and value
// forms are checked; kind names, field names, field types and scale limits are not.
bool parse_scene(const std::string& text, const std::string& origin, const KindRegistry* kinds, SceneDef& out,
                 std::string& error) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    error = origin + ":" + std::to_string(line_of_offset(text, e.byte)) + ": not valid JSON";
    return false;
  }
  auto fail = [&](int line, const std::string& why) {
    error = origin + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  if (!j.is_object()) return fail(1, "a scene is a JSON object");
  if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<int>() != 1)
    return fail(1, "\"version\" must be 1");
  if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
    return fail(1, "\"name\" must be a non-empty text");
  SceneDef def;
  def.name = j["name"].get<std::string>();
  if (j.contains("background")) {
    if (!j["background"].is_string()) return fail(1, "\"background\" must be a text");
    def.background = j["background"].get<std::string>();
    size_t at = text.find("\"background\"");
    // Remembers the line now, since check_scene_references reports an unknown background later,
    // when the text is gone.
    if (at != std::string::npos) def.background_line = line_of_offset(text, at);
  }
  if (j.contains("role")) {
    if (!j["role"].is_string() || !parse_role(j["role"].get<std::string>(), def.role))
      return fail(1, "\"role\" must be one of boot, title, world_select, level, endless, world_end, finale");
  }
  if (j.contains("speed")) {
    if (!j["speed"].is_number_integer() || j["speed"].get<int>() < 1 || j["speed"].get<int>() > 1000)
      return fail(1, "\"speed\" must be a whole number from 1 to 1000");
    def.speed = j["speed"].get<int>();
  }
  if (!j.contains("entities") || !j["entities"].is_array()) return fail(1, "\"entities\" must be a list");
  KindLines lines(text);
  // One list per kind for this parse, because placeable_fields builds an entity each time; a
  // hundred entities of one kind cost one instance.
  std::unordered_map<KindId, std::vector<std::pair<std::string, FieldType>>> field_lists;
  for (auto& e : j["entities"]) {
    // Taken once per entity and before any check, to keep the line counter in step with the list.
    int line = lines.next();
    if (!e.is_object()) return fail(line, "an entity is a JSON object");
    PlacedEntity p;
    p.line = line;
    if (!e.contains("kind") || !e["kind"].is_string()) return fail(line, "entity without a \"kind\" text");
    p.kind = e["kind"].get<std::string>();
    if (kinds && kinds->find(p.kind) < 0) return fail(line, "unknown kind '" + p.kind + "'");
    for (const char* c : {"x", "y"}) {
      if (!e.contains(c) || !e[c].is_number())
        return fail(line, std::string("entity '") + p.kind + "' needs a number \"" + c + "\"");
    }
    p.x = e["x"].get<double>();
    p.y = e["y"].get<double>();
    // Far-off places and huge scales make boxes that no frame can afford to
    // file; the field is 800 by 480, and nothing is drawn a hundred times over.
    for (double v : {p.x, p.y})
      if (!(std::fabs(v) <= placed_position_limit))
        return fail(line, "entity '" + p.kind + "' is placed at " + Value::number_text(v) + ", further than " +
                              Value::number_text(placed_position_limit) + " from the field");
    if (e.contains("fields")) {
      if (!e["fields"].is_object()) return fail(line, "\"fields\" must be an object");
      for (auto& [k, v] : e["fields"].items()) {
        if (v.is_number())
          p.fields.push_back({k, Value(v.get<double>())});
        else if (v.is_string())
          p.fields.push_back({k, Value(v.get<std::string>())});
        else
          return fail(line, "field '" + k + "' must be a number or a text");
      }
    }
    if (kinds && !p.fields.empty()) {
      // Every field against the kind's own list: a misspelt name or a value
      // of the wrong type would otherwise be dropped or cut without a word.
      KindId kid = kinds->find(p.kind);
      auto it = field_lists.find(kid);
      if (it == field_lists.end()) it = field_lists.emplace(kid, placeable_fields(*kinds, kid)).first;
      for (const PlacedField& f : p.fields) {
        auto known = std::find_if(it->second.begin(), it->second.end(), [&](auto& t) { return t.first == f.name; });
        if (known == it->second.end()) return fail(line, "kind '" + p.kind + "' has no field '" + f.name + "'");
        std::string why = field_value_fault(known->second, f.value);
        if (!why.empty()) return fail(line, "field '" + f.name + "' of '" + p.kind + "' " + why);
        // Only the magnitude is limited, so a negative scale is allowed: -100 passes and 100.5
        // does not.
        if (scales_box(f.name) && !(std::fabs(f.value.number()) <= placed_scale_limit))
          return fail(line, "field '" + f.name + "' of '" + p.kind + "' is out of range (at most " +
                                Value::number_text(placed_scale_limit) + " either way)");
      }
    }
    // Unknown keys are faults rather than ignored, so a misspelt "fields" cannot silently leave an
    // entity with its defaults. A new entity key must be added to this condition.
    for (auto& [k, v] : e.items())
      if (k != "kind" && k != "x" && k != "y" && k != "fields") return fail(line, "unknown entity key '" + k + "'");
    def.entities.push_back(std::move(p));
  }
  for (auto& [k, v] : j.items())
    if (k != "version" && k != "name" && k != "background" && k != "role" && k != "speed" && k != "entities")
      return fail(1, "unknown key '" + k + "'");
  out = std::move(def);
  return true;
}

// A file that cannot be read gives an error without a line number; other errors come from
// parse_scene with the path as their origin.
bool load_scene_file(const std::string& path, const KindRegistry* kinds, SceneDef& out, std::string& error) {
  std::string text, why;
  if (!read_file(path, text, scene_file_cap, &why)) {
    error = path + ": " + why;
    return false;
  }
  if (!parse_scene(text, path, kinds, out, error)) return false;
  // Set after parsing, because parse_scene replaces the whole record. A non-empty file is what
  // makes a restart read the scene from disk again.
  out.file = out.source = path;
  return true;
}

// An entry's position in "order" becomes its scene index. Once the order file itself has been
// accepted, out is cleared, so a later failure leaves it holding only the scenes loaded before the
// fault.
bool load_scene_order(const std::string& dir, const KindRegistry* kinds, std::vector<SceneDef>& out,
                      std::string& error) {
  std::string path = dir + "/scenes.json", text, why;
  if (!read_file(path, text, scene_file_cap, &why)) {
    error = path + ": " + why;
    return false;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    error = path + ":" + std::to_string(line_of_offset(text, e.byte)) + ": not valid JSON";
    return false;
  }
  if (!j.is_object() || !j.contains("order") || !j["order"].is_array()) {
    error = path + ":1: expected {\"order\": [file names]}";
    return false;
  }
  out.clear();
  for (auto& f : j["order"]) {
    if (!f.is_string()) {
      error = path + ": every entry of \"order\" is a file name";
      return false;
    }
    SceneDef def;
    if (!load_scene_file(dir + "/" + f.get<std::string>(), kinds, def, error)) return false;
    // Only file is cleared; source stays, so check_scene_references can still name the file in its
    // messages.
    def.file.clear();  // scenes of the order restart from memory
    // Names must be unique because Runtime::find_scene returns the first match, which would make a
    // second scene of that name unreachable by name.
    for (auto& other : out)
      if (other.name == def.name) {
        error = dir + "/" + f.get<std::string>() + ":1: scene name '" + def.name + "' is used twice";
        return false;
      }
    out.push_back(std::move(def));
  }
  return true;
}

namespace {

// A placed entity as the checker sees it: an instance of its kind with its
// sprite, place and scene fields, no handler run.
struct Probe {
  std::unique_ptr<Entity> e;
  // Points into the scene being checked, which outlives the probes.
  const PlacedEntity* placed;
  KindId kind;
};

// Picks one int field by name out of an entity's visit. found tells a field that is missing, or is
// not an int, from one whose value happens to be 0.
struct IntReader : FieldVisitor {
  const std::string& name;
  int value = 0;
  bool found = false;
  explicit IntReader(const std::string& n) : name(n) {}
  void field(const char*, double&) override {}
  void field(const char* n, int& v) override {
    if (name == n) {
      value = v;
      found = true;
    }
  }
  void field(const char*, std::string&) override {}
};

}  // namespace

// Works in two passes: the first builds a probe for each entity and checks its sprite and scene
// indices, the second compares boxes. The overlap test needs all probes in place, since an entity
// may clash with one listed after it.
bool check_scene_references(const SceneDef& scene, const KindRegistry& kinds, const SpriteBank& sprites,
                            int scene_count, std::string& error) {
  const std::string& origin = scene.source.empty() ? scene.name : scene.source;
  auto fail = [&](int line, const std::string& why) {
    error = origin + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  if (!scene.background.empty() && sprites.find(scene.background) == no_sprite)
    return fail(scene.background_line, "unknown background '" + scene.background + "'");
  std::vector<Probe> probes;
  for (const PlacedEntity& p : scene.entities) {
    KindId k = kinds.find(p.kind);
    if (k < 0) return fail(p.line, "unknown kind '" + p.kind + "'");
    const KindInfo& info = kinds.info(k);
    Probe probe{info.make(), &p, k};
    Entity& e = *probe.e;
    e.x = p.x;
    e.y = p.y;
    if (!info.sprite.empty()) {
      e.sprite = sprites.find(info.sprite);
      if (e.sprite == no_sprite)
        return fail(p.line, "kind '" + p.kind + "' draws '" + info.sprite + "', no such sprite");
    }
    for (const PlacedField& f : p.fields) {
      // Only the fields the checks need are copied to the probe; the scales go in because its box
      // is compared in the second pass.
      if (f.name == "image_xscale") e.image_xscale = f.value.number();
      if (f.name == "image_yscale") e.image_yscale = f.value.number();
    }
    // Climbs from the kind through its parents until the index goes negative, so a scene index
    // field declared by a parent is checked for its children too.
    for (KindId a = k; a >= 0; a = kinds.info(a).parent)
      for (const std::string& field : kinds.info(a).scene_index_fields) {
        int target = 0;
        auto given = std::find_if(p.fields.begin(), p.fields.end(), [&](auto& f) { return f.name == field; });
        if (given != p.fields.end()) {
          target = static_cast<int>(given->value.number());
        } else {
          // The scene file gave no value, so the default that the fresh instance carries is
          // checked instead. An entity is thus refused even when the bad index comes from its
          // kind.
          IntReader r(field);
          e.fields(r);
          if (!r.found) continue;
          target = r.value;
        }
        // Indices count from 0: with an order of 12 scenes, 0 to 11 pass and 12 is a fault.
        if (target < 0 || target >= scene_count)
          return fail(p.line, "'" + p.kind + "' leads to scene " + std::to_string(target) + ", outside the order of " +
                                  std::to_string(scene_count));
      }
    probes.push_back(std::move(probe));
  }
  for (const Probe& a : probes) {
    std::vector<KindId> avoid;
    // Gathers the kinds to stay clear of from the whole parent chain, so children inherit the
    // rule.
    for (KindId k = a.kind; k >= 0; k = kinds.info(k).parent)
      avoid.insert(avoid.end(), kinds.info(k).placed_clear_of.begin(), kinds.info(k).placed_clear_of.end());
    if (avoid.empty()) continue;
    Box ba;
    // Without a mask box there is nothing to overlap, so the entity is skipped.
    if (!mask_box(sprites, *a.e, a.e->x, a.e->y, ba)) continue;
    for (const Probe& b : probes) {
      // The rule runs one way, from a's list to b. If b's kind has a list of its own, it is tested
      // when b takes its turn in the outer loop.
      if (&a == &b || std::none_of(avoid.begin(), avoid.end(), [&](KindId o) { return kinds.derives(b.kind, o); }))
        continue;
      Box bb;
      if (mask_box(sprites, *b.e, b.e->x, b.e->y, bb) && boxes_overlap(ba, bb))
        return fail(a.placed->line, "'" + a.placed->kind + "' is placed inside the '" + b.placed->kind + "' of line " +
                                        std::to_string(b.placed->line));
    }
  }
  return true;
}

}  // namespace hp
