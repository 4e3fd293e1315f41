// The music following the play: each world's own theme, the boss theme from
// the boss's arrival to the scene's end, the endless theme rising with the
// spawner, one stinger per moment; and the shell handing all of it to the
// backend, lowering (not stopping) the music under the pause overlay.
#include "app/soundtrack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/shell.h"
#include "flow/controllers.h"
#include "flow/endless.h"
#include "flow/game_over.h"
#include "play/hazards.h"
#include "play/play_fixture.h"
#include "runtime/engine/backend.h"

namespace hp::test {
namespace {

// Runs the fixture's game one logic frame at a time and compares the cue that Soundtrack::observe
// returns with the one each situation calls for. One Soundtrack lives through a whole test, so
// what it remembers between frames, such as a boss seen or a stinger already given, is tested
// along with its choice of theme. The last test puts a Shell between the game and a backend that
// records its music calls, to check that the cues arrive there.
class SoundtrackTest : public PlayFixture {
 protected:
  // The scene order of the campaign's first world: title, three flow scenes,
  // five levels and the world's end.
  void SetUp() override {
    PlayFixture::SetUp();
    std::vector<SceneDef> scenes(10);
    scenes[0].name = "main";
    scenes[0].background = "bg_title";
    // Indices 4 to 9 become level1 to level6 on one background, so index 8 is level5; 1 to 3 keep
    // their defaults.
    for (int i = 4; i < 10; ++i) {
      scenes[i].name = "level" + std::to_string(i - 3);
      scenes[i].background = "bg_world7";
    }
    r.set_scenes(scenes);
    r.start_scene(4);
  }
  // The frame runs before the look, so an object made just before the call has been through a
  // frame when the cue is chosen.
  Soundtrack::Cue step(double best = 0) {
    frames(1);
    return st.observe(r, best);
  }
  Soundtrack st;
};

TEST_F(SoundtrackTest, AWorldsThemeThenTheBossThemeUntilTheSceneEnds) {
  EXPECT_EQ(step().music, "music_world7");
  auto boss = make<boss1>(400, 200);
  EXPECT_EQ(step().music, "music_boss");
  // With the boss gone nothing in the scene asks for its theme any more; only the memory of having
  // seen it keeps the tune. Starting scene 5, which has the same background, must clear that
  // memory.
  boss->destroy();
  EXPECT_EQ(step().music, "music_boss") << "the tune plays the level out";
  r.start_scene(5);
  EXPECT_EQ(step().music, "music_world7");
  r.start_scene(0);
  EXPECT_EQ(step().music, "music_title");
}

TEST_F(SoundtrackTest, TheEndlessThemeRisesAsTheSpawnerSpeedsUp) {
  auto spawner = make<control_b>(0, 0);
  ps().gamemode = 1;
  auto cue = step();
  EXPECT_EQ(cue.music, "music_endless");
  EXPECT_EQ(cue.layer, 0);
  // Here level is the spawner's interval, so a smaller number is faster: 250 falls within 181 to
  // 330 and gives layer 1, 100 is below 181 and gives layer 2.
  spawner->level = 250;
  EXPECT_EQ(step().layer, 1);
  spawner->level = 100;
  EXPECT_EQ(step().layer, 2);
  struct Case {
    int interval, layer;
  } cases[] = {{450, 0}, {331, 0}, {330, 1}, {181, 1}, {180, 2}, {100, 2}};
  for (auto c : cases) EXPECT_EQ(endless_layer(c.interval), c.layer) << c.interval;
}

TEST_F(SoundtrackTest, OneStingerForEachMoment) {
  step();
  make<level_end>(40, 240);
  EXPECT_EQ(step().stingers, std::vector<std::string>{"stinger_levelclear"});
  EXPECT_TRUE(step().stingers.empty()) << "once, however long the banner stays";
  // The same level_end object must now give another stinger, so the choice hangs on the scene and
  // not on the banner.
  r.start_scene(8);  // the world's fifth level
  step();
  make<level_end>(40, 240);
  EXPECT_EQ(step().stingers, std::vector<std::string>{"stinger_worldclear"});

  // A new best needs mode 1 and more coins than the old best: 900 beats 800, while 500 in mode 2
  // beats 0 and still gets the plain stinger. A run of 0 against a best of 0 is no new best.
  struct Case {
    int mode;
    double coins, best;
    const char* stinger;
  } cases[] = {{2, 500, 0, "stinger_gameover"},
               {1, 500, 800, "stinger_gameover"},
               {1, 900, 800, "stinger_newbest"},
               {1, 0, 0, "stinger_gameover"}};
  for (auto c : cases) {
    SCOPED_TRACE(c.stinger + std::string(" at ") + std::to_string(c.coins));
    // A fresh scene start for each case lets the stinger sound again after the one before.
    r.start_scene(5);
    step(c.best);
    ps().gamemode = c.mode;
    ps().coins = c.coins;
    make<game_over>(400, 240);
    auto cue = step(c.best);
    EXPECT_EQ(cue.stingers, std::vector<std::string>{c.stinger});
    EXPECT_TRUE(cue.game_over);
    EXPECT_TRUE(step(c.best).stingers.empty());
  }
}

// The headless backend, with what the shell asks of the music written down.
class MusicBackend : public Backend {
 public:
  explicit MusicBackend(std::unique_ptr<Backend> inner) : in_(std::move(inner)) {}
  bool poll(long frame, std::vector<InputEvent>& out) override { return in_->poll(frame, out); }
  Renderer& renderer() override { return in_->renderer(); }
  Audio& audio() override { return in_->audio(); }
  void present() override { in_->present(); }
  bool screenshot(const std::string& p) override { return in_->screenshot(p); }
  bool prompt(const std::string& q, const std::string& d, std::string& a, const PromptFilter& k) override {
    return in_->prompt(q, d, a, k);
  }
  bool headless() const override { return true; }
  void set_rendering(bool on) override { in_->set_rendering(on); }
  void play_music(const std::string& name) override { music = name; }
  void set_music_layer(int l) override { layer = l; }
  void set_music_level(double l) override { level = l; }
  void play_stinger(const std::string& name) override { stingers.push_back(name); }
  void pause_audio(bool p) override { effects_paused = p; }
  std::string music;
  // Starts at a value no test expects, so reading 0 later proves the shell set the layer.
  int layer = -1;
  double level = 1;
  bool effects_paused = false;
  std::vector<std::string> stingers;

 private:
  std::unique_ptr<Backend> in_;
};

TEST_F(SoundtrackTest, TheShellPlaysTheCuesAndLowersTheMusicUnderThePause) {
  MusicBackend b(make_headless_backend(r.sprites(), "", {}));
  r.set_backend(&b);
  b.set_rendering(false);
  char tmpl[] = "/tmp/hookpop_soundtrack_XXXXXX";
  // mkdtemp writes the folder's real name over the X's, hence the writable array.
  r.set_data_dir(mkdtemp(tmpl));
  {
    // The inner scope ends the shell while its backend and data folder still exist.
    Shell shell(r, b);
    shell.start();
    shell.step();
    EXPECT_EQ(b.music, "music_world7");
    EXPECT_EQ(b.layer, 0);
    shell.pause();
    EXPECT_TRUE(b.effects_paused);
    EXPECT_DOUBLE_EQ(b.level, Shell::overlay_music_level);
    EXPECT_EQ(b.music, "music_world7") << "lowered, not stopped";
    shell.resume();
    EXPECT_DOUBLE_EQ(b.level, 1.0);
    make<level_end>(40, 240);
    // The play comes back after the resume's count.
    for (int i = 0; i <= Shell::resume_countdown_frames; ++i) shell.step();
    EXPECT_EQ(b.stingers, std::vector<std::string>{"stinger_levelclear"});
  }
  // The runtime outlives this test's local backend, so it must let go of the pointer first.
  r.set_backend(nullptr);
  std::filesystem::remove_all(r.data_dir());
}

}  // namespace
}  // namespace hp::test
