/*
 * Writes the runtime's present state as JSON text: the frame, the scene, the play state and the
 * living entities in the order of order_. Named fields come through the same visitor interface for
 * the play state and for entities.
 */
#include "runtime.h"

#include <nlohmann/json.hpp>

namespace hp {

namespace {
// Only reads the values, though the interface passes them by mutable reference. It writes into the
// object it was given, which must outlive it.
struct JsonFields : FieldVisitor {
  nlohmann::json& j;
  explicit JsonFields(nlohmann::json& o) : j(o) {}
  void field(const char* n, double& v) override { j[n] = v; }
  void field(const char* n, int& v) override { j[n] = v; }
  void field(const char* n, std::string& v) override { j[n] = v; }
};
}  // namespace

std::string Runtime::dump_json() {
  nlohmann::json out;
  out["frame"] = frame_;
  out["scene"] = current_.name;
  out["scene_index"] = scene_index_;
  nlohmann::json state = nlohmann::json::object();
  JsonFields sv(state);
  visit_state_fields(sv);
  out["state"] = state;
  nlohmann::json list = nlohmann::json::array();
  for (Entity* e : order_) {
    if (!e->alive_) continue;
    nlohmann::json je;
    je["kind"] = e->kind_name();
    je["x"] = e->x;
    je["y"] = e->y;
    nlohmann::json f = nlohmann::json::object();
    JsonFields fv(f);
    e->fields(fv);
    // Image index, sprite and timers appear only when set, so a missing timer entry means it is
    // not running.
    if (e->image_index != 0) f["image_index"] = e->image_index;
    if (e->sprite != no_sprite && sprites_.exists(e->sprite)) f["sprite"] = sprites_.get(e->sprite).name;
    for (int n = 0; n < timer_count; ++n)
      if (e->timer[n] > 0) f["timer" + std::to_string(n)] = e->timer[n];
    je["fields"] = f;
    list.push_back(je);
  }
  out["entities"] = list;
  return out.dump(1);
}

}  // namespace hp
