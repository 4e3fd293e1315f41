// The desktop shell on the headless backend: a pause freezes the play
// exactly, the overlay and the options work by keys alone, options are kept
// in settings.ini, and blended drawing never reaches the logic.
#include "app/shell.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "play/play_fixture.h"
#include "play/player.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/game/settings.h"
#include "support/fake_scores.h"

namespace hp::test {
namespace {

class ShellTest : public PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    // A folder of this process's own: the same tests may run at once elsewhere.
    char tmpl[] = "/tmp/hookpop_test_XXXXXX";
    dir = mkdtemp(tmpl);
    r.set_data_dir(dir);
    backend = make_headless_backend(r.sprites(), "", {});
    r.set_backend(backend.get());
    backend->set_rendering(false);  // the pictures are not looked at here
    shell = std::make_unique<Shell>(r, *backend);
    shell->start();
  }
  void TearDown() override {
    shell.reset();
    r.set_backend(nullptr);
    std::filesystem::remove_all(dir);
  }
  // A field with balls, the player walking right, a gold ball spawner.
  void lay_out() {
    make<p1>(300, 372);
    ball("ball3", 200, 100);
    ball("ball2", 600, 200);
    ball("jitterball", 400, 150);
    r.push_event(InputEvent::of(InputEvent::key_down, key::right));
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) shell->step();
  }
  void key(int code) {
    shell->handle(InputEvent::of(InputEvent::key_down, code));
    shell->handle(InputEvent::of(InputEvent::key_up, code));
  }
  // The dump, its frame counted from the scene's start (the runtime's count
  // runs on across scene starts).
  std::string state() {
    auto j = nlohmann::json::parse(r.dump_json());
    j["frame"] = r.frame() - scene_start;
    return j.dump(1);
  }
  long scene_start = 0;

  std::string dir;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<Shell> shell;
};

TEST_F(ShellTest, PausedStepsChangeNothingAndTheRunGoesOnAsIfUnpaused) {
  // The same run twice from the same seed: once straight, once with a long
  // pause in the middle. The dumps must be the same, frame count included.
  lay_out();
  steps(90);
  const long at = r.frame();
  shell->handle(InputEvent::of(InputEvent::key_down, key::pause));
  ASSERT_TRUE(shell->paused());
  const std::string frozen = state();
  steps(500);
  EXPECT_EQ(r.frame(), at);
  EXPECT_EQ(state(), frozen);
  shell->handle(InputEvent::of(InputEvent::key_up, key::pause));
  key(key::pause);  // P again resumes
  ASSERT_FALSE(shell->paused());
  // A count before the play moves again: no logic frame runs through it.
  ASSERT_TRUE(shell->frozen());
  steps(Shell::resume_countdown_frames);
  EXPECT_EQ(r.frame(), at);
  EXPECT_EQ(state(), frozen);
  EXPECT_FALSE(shell->frozen());
  steps(150);
  const std::string paused_run = state();

  reset_play_state();
  r.random().set_fixed_seed(1234);
  r.start_scene(1);
  scene_start = r.frame();
  ps().ballmove = ps().playershoot = ps().playermove = ps().playercollision = 1;
  ps().gamemode = 2;
  r.input().reset();  // the right key starts up, as in the first run
  lay_out();
  steps(240);
  EXPECT_EQ(state(), paused_run);
}

TEST_F(ShellTest, KeyLetGoDuringThePauseIsLetGoInTheGame) {
  Handle<p1> player = make<p1>(300, 372);
  r.push_event(InputEvent::of(InputEvent::key_down, key::left));
  steps(5);
  shell->pause();
  shell->handle(InputEvent::of(InputEvent::key_up, key::left));
  shell->handle(InputEvent::of(InputEvent::key_down, key::space));  // picks Resume, fires nothing
  EXPECT_FALSE(shell->paused());
  const double x = player->x;
  steps(5);
  EXPECT_EQ(player->x, x);
  EXPECT_EQ(r.count<hook>(), 0);
}

TEST_F(ShellTest, OverlayByKeysRestartsWithTheStateTheLevelBeganWith) {
  r.set_scenes({SceneDef{}, SceneDef{}, SceneDef{}, SceneDef{}, SceneDef{}});
  SceneDef level;
  level.name = "level";
  level.entities = {{"p1", 300, 372, {}}, {"ball3", 200, 100, {}}};
  r.set_scenes({r.scenes()[0], r.scenes()[1], r.scenes()[2], r.scenes()[3], level});
  r.start_scene(4);
  ps().coins = 40;
  steps(3);
  ps().coins = 90;  // won during the level
  shell->pause();
  ASSERT_NE(shell->menu(), nullptr);
  ASSERT_EQ(shell->menu()->items.size(), 4u);
  EXPECT_EQ(shell->menu()->items[2].label, "Restart");
  key(key::down);
  key(key::down);
  EXPECT_EQ(shell->menu()->focus, 2);
  key(key::enter);
  EXPECT_EQ(shell->menu()->title, "Restart the level?");
  key(key::down);
  key(key::enter);                // yes
  EXPECT_FALSE(shell->frozen());  // a new start has its own countdown, not the resume's
  steps(1);
  EXPECT_EQ(ps().coins, 40);
  EXPECT_EQ(r.scene_index(), 4);

  // A retry from the game-over screen is a new entry: its state is the one
  // a later restart goes back to, not the first entry's.
  ps().coins = 0;
  r.restart_scene();
  steps(2);
  ps().coins = 25;
  shell->pause();
  key(key::down);
  key(key::down);
  key(key::enter);
  key(key::down);
  key(key::enter);
  steps(1);
  EXPECT_EQ(ps().coins, 0);
}

TEST_F(ShellTest, OptionsChangedByKeysAreSavedAndReadAtStart) {
  shell->pause();
  key(key::down);
  key(key::enter);  // Options
  ASSERT_EQ(shell->menu()->title, "Options");
  key(key::left);  // music volume down a step
  key(key::left);
  key(key::down);
  key(key::down);
  key(key::enter);  // mute on
  for (int i = 0; i < 4; ++i) key(key::down);
  key(key::right);  // screen shake off
  EXPECT_NEAR(shell->settings().music_volume, 0.4, 1e-9);
  EXPECT_TRUE(shell->settings().mute);
  EXPECT_FALSE(shell->settings().shake);
  key(key::back);
  EXPECT_EQ(shell->menu()->title, "Paused");
  key(key::back);
  EXPECT_FALSE(shell->paused());

  Shell again(r, *backend);
  again.start();
  EXPECT_EQ(again.settings(), shell->settings());
}

TEST_F(ShellTest, TitleOptionsButtonOpensTheOptionsForThePointer) {
  // Scene 0 of the fixture is the title, "main".
  r.start_scene(0);
  steps(1);
  shell->handle(InputEvent::of(InputEvent::pointer_down, 0, 770, 30));
  shell->handle(InputEvent::of(InputEvent::pointer_up, 0, 770, 30));
  ASSERT_NE(shell->menu(), nullptr);
  EXPECT_EQ(shell->menu()->title, "Options");
  key(key::back);  // straight back to the title, which runs on
  EXPECT_FALSE(shell->paused());
  const long at = r.frame();
  steps(3);
  EXPECT_EQ(r.frame(), at + 3);
  // In a level the corner is the field's: the click goes to the play.
  r.start_scene(1);
  shell->handle(InputEvent::of(InputEvent::pointer_up, 0, 770, 30));
  EXPECT_FALSE(shell->paused());
}

TEST_F(ShellTest, DamagedSettingsFileStartsWithDefaultsAndANote) {
  ASSERT_TRUE(write_file_atomic(dir + "/settings.ini", std::string("\0\0\0PK\x03\x04", 7)));
  r.debug().clear();
  Shell s(r, *backend);
  s.start();
  EXPECT_EQ(s.settings(), Settings{});
  ASSERT_EQ(r.debug().log().size(), 1u);
  EXPECT_NE(r.debug().log()[0].find("settings.ini"), std::string::npos);
}

// The window's renderer redraws only what changed since the frame before, so
// it must be handed each picture as one frame: the play's drawing and the
// shell's overlays over it (pause menu, countdown) between one begin and one
// end. A frame ended early, then again after the overlays, makes every other
// list a stub and the renderer draws everything every time.
TEST_F(ShellTest, EachPictureReachesTheRendererAsOneFrame) {
  struct Log : Renderer {
    std::string calls;  // b(egin), s(prite), t(ext), r(ect), l(ine), e(nd)
    void begin_frame(Colour) override { calls += 'b'; }
    void sprite(SpriteId, int, double, double, double, double, double, double, Colour) override { calls += 's'; }
    void text(const std::string&, const std::string&, double, double, HAlign, VAlign, Colour, double) override {
      calls += 't';
    }
    void rect(double, double, double, double, Colour, double, bool) override { calls += 'r'; }
    void line(double, double, double, double, Colour, double, double) override { calls += 'l'; }
    void end_frame() override { calls += 'e'; }
  };
  struct Logged : Backend {
    Log log;
    RecordingAudio audio_;
    bool poll(long, std::vector<InputEvent>&) override { return true; }
    Renderer& renderer() override { return log; }
    Audio& audio() override { return audio_; }
    void present() override {}
    bool screenshot(const std::string&) override { return false; }
    bool prompt(const std::string&, const std::string&, std::string&, const PromptFilter&) override { return false; }
    bool headless() const override { return true; }
  } logged;
  shell.reset();
  r.set_backend(&logged);
  Shell s(r, logged);
  s.start();
  lay_out();
  // In play; paused, its menu over the field; resumed, the count over it.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"play", [] {}}, {"paused", [&] { s.pause(); }}, {"count", [&] { s.resume(); }}};
  std::string before;
  for (auto& [name, enter] : cases) {
    enter();
    logged.log.calls.clear();
    s.step();
    const std::string& c = logged.log.calls;
    ASSERT_GE(c.size(), 3u) << name;
    EXPECT_EQ(c.front(), 'b') << name << ": " << c;
    EXPECT_EQ(c.back(), 'e') << name << ": " << c;
    EXPECT_EQ(std::count(c.begin(), c.end(), 'b'), 1) << name << ": " << c;
    EXPECT_EQ(std::count(c.begin(), c.end(), 'e'), 1) << name << ": " << c;
    // The overlay is drawn: the frame holds more than the play's drawing.
    if (before.empty()) {
      before = c;
    } else {
      EXPECT_GT(c.size(), before.size()) << name;
    }
  }
  r.set_backend(backend.get());
}

TEST_F(ShellTest, BlendedDrawingLeavesPositionsAsTheLogicLeftThem) {
  Handle<ball_parent> b = ball("ball3", 200, 100);
  r.run_frame();
  const double x = b->x, y = b->y;
  ASSERT_NE(x, 200.0);  // it moved: there is something to blend
  std::vector<double> drawn;
  r.draw().set_recording(true);
  for (double blend : {0.0, 0.5, 1.0}) {
    r.draw_blended(blend);
    for (auto& c : r.draw().calls())
      if (c.name == "ball3") drawn.push_back(c.x);
  }
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_DOUBLE_EQ(drawn[0], 200.0);
  EXPECT_DOUBLE_EQ(drawn[1], (200.0 + x) / 2);
  EXPECT_DOUBLE_EQ(drawn[2], x);
  EXPECT_EQ(b->x, x);
  EXPECT_EQ(b->y, y);
}

// The headless backend with a window's close button and F11 the test presses.
class WindowLike : public Backend {
 public:
  explicit WindowLike(Backend& b) : b_(b) {}
  bool close = false, f11 = false;
  Settings applied;
  bool poll(long frame, std::vector<InputEvent>& out) override {
    b_.poll(frame, out);
    const bool open = !close;
    close = false;
    return open;
  }
  bool take_fullscreen_toggle() override { return std::exchange(f11, false); }
  void apply_settings(const Settings& s) override { applied = s; }
  Renderer& renderer() override { return b_.renderer(); }
  Audio& audio() override { return b_.audio(); }
  void present() override { b_.present(); }
  bool screenshot(const std::string& p) override { return b_.screenshot(p); }
  bool prompt(const std::string& q, const std::string&, std::string& a, const PromptFilter& k) override {
    asked = q;
    shown_kept = k ? k(typed) : "(no preview)";
    a = typed;
    return !typed.empty();
  }
  std::string typed, asked, shown_kept;
  bool headless() const override { return true; }

 private:
  Backend& b_;
};

class ShellRoles : public ShellTest {
 protected:
  // One scene of each role the game has, by index.
  void roles() {
    std::vector<SceneDef> order;
    for (auto [name, role] : {std::pair{"Boot", SceneRole::boot},
                              {"main", SceneRole::title},
                              {"SelectLevel", SceneRole::world_select},
                              {"panic", SceneRole::endless},
                              {"level", SceneRole::level},
                              {"World end", SceneRole::world_end}}) {
      SceneDef d;
      d.name = name;
      d.role = role;
      order.push_back(d);
    }
    r.set_scenes(order);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    if (shell->menu())
      for (auto& it : shell->menu()->items) out.push_back(it.label);
    return out;
  }
  FakeScores scores;
};

TEST_F(ShellRoles, ThePauseMenuFollowsTheScenesRole) {
  roles();
  using L = std::vector<std::string>;
  const L play = {"Resume", "Options", "Restart", "Quit to title"}, menus = {"Resume", "Options", "Quit game"};
  const std::pair<int, L> cases[] = {{1, menus}, {2, menus}, {3, play}, {4, play}};
  for (auto& [index, want] : cases) {
    r.start_scene(index);
    steps(1);
    shell->handle(InputEvent::of(InputEvent::key_down, key::pause));  // Escape, P or Start
    shell->handle(InputEvent::of(InputEvent::key_up, key::pause));
    EXPECT_EQ(labels(), want) << r.scene_name();
    key(key::back);
    EXPECT_FALSE(shell->paused());
    steps(Shell::resume_countdown_frames);
  }
}

TEST_F(ShellRoles, EverythingThatThrowsARunAwayAsksFirst) {
  roles();
  // Quit to title in an endless run: asked, refused, asked again, done. The
  // run ends as the back key ends it: no score.
  r.start_scene(3);
  ps().coins = 70;
  steps(2);
  shell->pause();
  for (int i = 0; i < 3; ++i) key(key::down);
  key(key::enter);
  EXPECT_EQ(shell->menu()->title, "Quit to the title?");
  EXPECT_EQ(labels(), (std::vector<std::string>{"No, go back", "Yes: Quit to title"}));
  key(key::enter);  // the first answer is the safe one
  EXPECT_EQ(shell->menu()->title, "Paused");
  EXPECT_EQ(shell->menu()->focus, 3);  // back on the row that asked
  EXPECT_EQ(r.scene_name(), "panic");
  key(key::enter);
  key(key::down);
  key(key::enter);
  steps(1);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_FALSE(shell->frozen());
  EXPECT_TRUE(scores.submitted.empty());

  // Quit game on the title asks too; Back from the question returns to the menu.
  shell->pause();
  key(key::down);
  key(key::down);
  key(key::enter);
  EXPECT_EQ(shell->menu()->title, "Quit the game?");
  key(key::back);
  EXPECT_EQ(shell->menu()->title, "Paused");
  key(key::up);
  key(key::up);
  key(key::enter);  // Resume
  EXPECT_FALSE(r.quitting());
}

TEST_F(ShellRoles, ClosingTheWindowInARunAsksOnceAndSendsNoScore) {
  roles();
  WindowLike window(*backend);
  Shell s(r, window);
  s.start();
  r.start_scene(3);
  ps().coins = 55;
  s.step();
  window.close = true;
  EXPECT_TRUE(s.step());  // asked, not gone
  ASSERT_NE(s.menu(), nullptr);
  EXPECT_EQ(s.menu()->title, "Quit the game?");
  window.close = true;  // a second close is the answer
  EXPECT_FALSE(s.step());
  EXPECT_TRUE(scores.submitted.empty());
  // Out of a play the window closes at once.
  Shell t(r, window);
  t.start();
  r.start_scene(1);
  window.close = true;
  EXPECT_FALSE(t.step());
}

TEST_F(ShellRoles, FullScreenByF11OrTheOptionsIsShownKeptAndLeavesTheFocusAlone) {
  roles();
  WindowLike window(*backend);
  Shell s(r, window);
  s.start();
  r.start_scene(4);
  window.f11 = true;
  s.step();
  EXPECT_TRUE(s.settings().fullscreen);
  EXPECT_TRUE(window.applied.fullscreen);
  std::string note;
  EXPECT_TRUE(load_settings(dir, note).fullscreen);  // kept for the next start
  // In the options, the row says so; switching it back with the pointer
  // resting over the window leaves the focus where it was, though the
  // window's new size moves the pointer onto another row.
  s.pause();
  s.handle(InputEvent::of(InputEvent::key_down, key::down));
  s.handle(InputEvent::of(InputEvent::key_down, key::enter));
  ASSERT_EQ(s.menu()->title, "Options");
  for (int i = 0; i < 3; ++i) s.handle(InputEvent::of(InputEvent::key_down, key::down));
  ASSERT_EQ(s.menu()->items[3].label, "Fullscreen");
  EXPECT_EQ(s.menu()->items[3].value(), "on");
  s.handle(InputEvent::of(InputEvent::key_down, key::enter));
  EXPECT_FALSE(s.settings().fullscreen);
  double l, t, rr, b;
  s.menu()->row_box(2, l, t, rr, b);  // Mute
  s.handle(InputEvent::of(InputEvent::pointer_move, 0, (l + rr) / 2, (t + b) / 2));
  EXPECT_EQ(s.menu()->focus, 3);
  s.handle(InputEvent::of(InputEvent::key_down, key::left));
  EXPECT_FALSE(s.settings().mute);
  // A real move of the pointer later moves the focus as ever.
  for (int i = 0; i < 30; ++i) s.step();
  s.handle(InputEvent::of(InputEvent::pointer_move, 0, (l + rr) / 2, (t + b) / 2 + 1));
  EXPECT_EQ(s.menu()->focus, 2);
}

// Every menu the pause opens, the longest ones included (the options have
// eleven rows, the controls more and a footer), keeps all its rows on the
// field, apart, and under the pointer where they are drawn.
TEST_F(ShellRoles, EveryMenuFitsTheFieldAndEachRowTakesItsClick) {
  roles();
  r.start_scene(4);
  steps(1);
  shell->pause();
  auto fits = [&](const char* where) {
    const Menu& m = *shell->menu();
    double prev_b = 0;
    for (int i = 0; i < static_cast<int>(m.items.size()); ++i) {
      double l, t, rr, b;
      m.row_box(i, l, t, rr, b);
      EXPECT_GE(t, prev_b) << where << " row " << i << " overlaps the one above";
      EXPECT_LE(b, gui_height - 10 - (m.footer.empty() ? 0 : 26)) << where << " row " << i << " runs off the field";
      EXPECT_GE(b - t, 24) << where << " row " << i << " is too thin to read";
      prev_b = b;
    }
  };
  fits("pause");
  shell->handle(InputEvent::of(InputEvent::key_down, key::down));
  shell->handle(InputEvent::of(InputEvent::key_down, key::enter));
  ASSERT_EQ(shell->menu()->title, "Options");
  fits("options");
  // The last row, Back, is where the pointer finds it.
  const int last = static_cast<int>(shell->menu()->items.size()) - 1;
  ASSERT_EQ(shell->menu()->items[last].label, "Back");
  double l, t, rr, b;
  shell->menu()->row_box(last, l, t, rr, b);
  shell->handle(InputEvent::of(InputEvent::pointer_move, 0, (l + rr) / 2, (t + b) / 2));
  EXPECT_EQ(shell->menu()->focus, last);
  while (shell->menu()->items[shell->menu()->focus].label != "Controls")
    shell->handle(InputEvent::of(InputEvent::key_down, key::up));
  shell->handle(InputEvent::of(InputEvent::key_down, key::enter));
  ASSERT_EQ(shell->menu()->title, "Controls");
  fits("controls");
}

// The nickname can be changed from the options; while typing, the prompt
// shows what will be kept of the answer.
TEST_F(ShellRoles, TheNicknameChangesFromTheOptionsAndThePromptShowsWhatIsKept) {
  roles();
  WindowLike window(*backend);
  Shell s(r, window);
  s.start();
  r.start_scene(1);
  ps().playername = "Old";
  s.open_options();
  int row = -1;
  for (size_t i = 0; i < s.menu()->items.size(); ++i)
    if (s.menu()->items[i].label == "Nickname") row = static_cast<int>(i);
  ASSERT_GE(row, 0);
  EXPECT_EQ(s.menu()->items[row].value(), "Old");
  for (int i = 0; i < row; ++i) s.handle(InputEvent::of(InputEvent::key_down, key::down));
  window.typed = "A\xc3\xab Pilot 2000!";
  s.handle(InputEvent::of(InputEvent::key_down, key::enter));
  EXPECT_EQ(window.shown_kept, "APilot200");
  EXPECT_EQ(ps().playername, "APilot200");
  EXPECT_EQ(s.menu()->items[row].value(), "APilot200");
  std::string ini;
  ASSERT_TRUE(read_file(dir + "/name.ini", ini));
  EXPECT_NE(ini.find("APilot200"), std::string::npos);
  // An answer with nothing to keep leaves the name as it was.
  window.typed = "!!!";
  s.handle(InputEvent::of(InputEvent::key_down, key::enter));
  EXPECT_EQ(ps().playername, "APilot200");
}

TEST(Music, TheTitlesThemeAndOneThemePerWorld) {
  struct Case {
    const char* background;
    const char* music;
  } cases[] = {{"bg_title", "music_title"},   {"", "music_title"},           {"bg_world1", "music_world1"},
               {"bg_world4", "music_world4"}, {"bg_world5", "music_world5"}, {"bg_world19", "music_world19"},
               {"bg_world20", "music_title"}, {"bg_world0", "music_title"},  {"bg_world3x", "music_title"},
               {"bg_worldx", "music_title"}};
  for (auto& c : cases) EXPECT_EQ(music_for_background(c.background), c.music) << c.background;
}

}  // namespace
}  // namespace hp::test
