/*
 * Turns scene JSON into SceneDef values, refusing whatever it does not recognise. Text goes
 * through nlohmann::json into a tree, then parse_scene checks each key before reading it.
 * load_scene_file wraps that with file reading, and load_scene_order calls it for each name listed
 * in scenes.json. The first fault stops the work: error is filled and false comes back up the
 * chain. The parsed tree keeps no positions, so line numbers in messages are found by searching
 * the raw text again.
 */
#include "scene.h"

#include <nlohmann/json.hpp>

#include "files.h"
#include "kinds.h"

namespace hp {

namespace {
// Line of the n-th entity object in the text: the line holding its n-th "kind" key.
int line_of_kind(const std::string& text, size_t nth) {
  size_t pos = 0, seen = 0;
  while ((pos = text.find("\"kind\"", pos)) != std::string::npos) {
    if (seen++ == nth) break;
    pos += 6;
  }
  if (pos == std::string::npos) return 0;
  int line = 1;
  for (size_t i = 0; i < pos; ++i) line += text[i] == '\n';
  return line;
}

int line_of_offset(const std::string& text, size_t off) {
  int line = 1;
  for (size_t i = 0; i < off && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}
}  // namespace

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
  // The order of these tests matters: contains() keeps operator[] from inserting a null for a
  // missing key, and the type test keeps get() from throwing a type error, which the catch above
  // does not handle.
  if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<int>() != 1)
    return fail(1, "\"version\" must be 1");
  if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
    return fail(1, "\"name\" must be a non-empty text");
  // Everything is gathered in this local and moved to out at the very end, so a failed parse
  // leaves the caller's scene as it was.
  SceneDef def;
  def.name = j["name"].get<std::string>();
  if (j.contains("background")) {
    if (!j["background"].is_string()) return fail(1, "\"background\" must be a text");
    def.background = j["background"].get<std::string>();
  }
  if (j.contains("speed")) {
    if (!j["speed"].is_number_integer() || j["speed"].get<int>() < 1 || j["speed"].get<int>() > 1000)
      return fail(1, "\"speed\" must be a whole number from 1 to 1000");
    def.speed = j["speed"].get<int>();
  }
  if (!j.contains("entities") || !j["entities"].is_array()) return fail(1, "\"entities\" must be a list");
  size_t n = 0;
  for (auto& e : j["entities"]) {
    int line = line_of_kind(text, n++);
    if (!e.is_object()) return fail(line, "an entity is a JSON object");
    PlacedEntity p;
    p.line = line;
    if (!e.contains("kind") || !e["kind"].is_string()) return fail(line, "entity without a \"kind\" text");
    p.kind = e["kind"].get<std::string>();
    // A null registry skips this test; a negative index from find means the kind is not
    // registered.
    if (kinds && kinds->find(p.kind) < 0) return fail(line, "unknown kind '" + p.kind + "'");
    for (const char* c : {"x", "y"}) {
      if (!e.contains(c) || !e[c].is_number())
        return fail(line, std::string("entity '") + p.kind + "' needs a number \"" + c + "\"");
    }
    p.x = e["x"].get<double>();
    p.y = e["y"].get<double>();
    if (e.contains("fields")) {
      if (!e["fields"].is_object()) return fail(line, "\"fields\" must be an object");
      // nlohmann's default object is sorted by key, so {"b":1,"a":2} yields a before b, not file
      // order. Whole numbers are stored as double too.
      for (auto& [k, v] : e["fields"].items()) {
        if (v.is_number())
          p.fields.push_back({k, Value(v.get<double>())});
        else if (v.is_string())
          p.fields.push_back({k, Value(v.get<std::string>())});
        else
          return fail(line, "field '" + k + "' must be a number or a text");
      }
    }
    // Extra keys are refused so that a slip such as "field" for "fields" is reported instead of
    // silently dropping the values.
    for (auto& [k, v] : e.items())
      if (k != "kind" && k != "x" && k != "y" && k != "fields") return fail(line, "unknown entity key '" + k + "'");
    def.entities.push_back(std::move(p));
  }
  for (auto& [k, v] : j.items())
    if (k != "version" && k != "name" && k != "background" && k != "speed" && k != "entities")
      return fail(1, "unknown key '" + k + "'");
  out = std::move(def);
  return true;
}

// The path doubles as the origin in messages, and is stored in out.file once parsing has
// succeeded.
bool load_scene_file(const std::string& path, const KindRegistry* kinds, SceneDef& out, std::string& error) {
  std::string text;
  if (!read_file(path, text)) {
    error = path + ": cannot read";
    return false;
  }
  if (!parse_scene(text, path, kinds, out, error)) return false;
  out.file = path;
  return true;
}

bool load_scene_order(const std::string& dir, const KindRegistry* kinds, std::vector<SceneDef>& out,
                      std::string& error) {
  std::string path = dir + "/scenes.json", text;
  if (!read_file(path, text)) {
    error = path + ": cannot read";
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
  // Cleared once the order itself is known to be well formed. A fault in a later scene leaves the
  // scenes loaded before it in out, so the list counts when true is returned; an empty order gives
  // an empty list and true.
  out.clear();
  for (auto& f : j["order"]) {
    if (!f.is_string()) {
      error = path + ": every entry of \"order\" is a file name";
      return false;
    }
    SceneDef def;
    if (!load_scene_file(dir + "/" + f.get<std::string>(), kinds, def, error)) return false;
    def.file.clear();  // scenes of the order restart from memory
    // Names must differ across the whole order, so listing one file twice fails here as well.
    for (auto& other : out)
      if (other.name == def.name) {
        error = dir + "/" + f.get<std::string>() + ":1: scene name '" + def.name + "' is used twice";
        return false;
      }
    out.push_back(std::move(def));
  }
  return true;
}

}  // namespace hp
