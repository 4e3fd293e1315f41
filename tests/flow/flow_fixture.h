// The game flow on top of the play fixture: the scene order of the road
// (Boot, main, SelectLevel, panic, then six scenes per world), a data folder
// of the test's own, the sprites of the flow's kinds, and a service client
// and an advertising SDK that the test controls.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "flow/scene_names.h"
#include "play/play_fixture.h"
#include "runtime/engine/ini.h"
#include "support/fake_ads.h"
#include "support/fake_scores.h"

namespace hp::test {

inline PlacedEntity at(const char* kind, double x = 0, double y = 0, std::vector<PlacedField> fields = {}) {
  return {kind, x, y, std::move(fields), 0};
}

class FlowFixture : public PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    char tmpl[] = "/tmp/hookpop_flow_XXXXXX";
    dir = mkdtemp(tmpl);
    r.set_data_dir(dir);
    std::vector<SceneDef> order(4 + 6 * 19);
    for (int i = 0; i < 4; ++i) {
      order[i].name = named_scenes[i].name;
      order[i].role = named_scenes[i].role;
    }
    for (int i = 4; i < static_cast<int>(order.size()); ++i) order[i].name = "scene " + std::to_string(i);
    r.set_scenes(order);
    scores.frame_source = &frame_now;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Gives scene i the entities listed, then enters it.
  void scene(int i, std::vector<PlacedEntity> entities) {
    const_cast<SceneDef&>(r.scenes()[i]).entities = std::move(entities);
  }
  void enter(int i) { r.start_scene(i); }
  void run(int n) {
    for (int k = 0; k < n; ++k) {
      frame_now = r.frame() + 1;
      r.run_frame();
    }
  }
  void click(double x, double y) {
    r.push_event(InputEvent::of(InputEvent::pointer_move, 0, x, y));
    r.push_event(InputEvent::of(InputEvent::pointer_down, 0, x, y));
    run(1);
    r.push_event(InputEvent::of(InputEvent::pointer_up, 0, x, y));
  }
  void write_ini(const std::string& file, const std::string& text) {
    std::FILE* f = std::fopen((dir + "/" + file).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string read_ini(const std::string& file, const std::string& section, const std::string& key) {
    IniFile ini(dir + "/" + file);
    return ini.read_string(section, key, "<none>");
  }

  std::string dir;
  long frame_now = 0;
  FakeScores scores;
  FakeAds ad_sdk;
};

}  // namespace hp::test
