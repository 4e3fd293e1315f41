// Options and key bindings: saved and read back, damaged files, and how held
// sources turn into the game's key events.
#include "runtime/game/settings.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "runtime/engine/files.h"

namespace hp {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process's own: the same tests may run at once elsewhere.
    char tmpl[] = "/tmp/hookpop_test_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) { ASSERT_TRUE(write_file_atomic(dir + "/settings.ini", text)); }
  std::string dir;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsQuietly) {
  std::string note;
  EXPECT_EQ(load_settings(dir, note), Settings{});
  EXPECT_EQ(note, "");
}

TEST_F(SettingsTest, SavedOptionsAndBindingsReadBack) {
  Settings s;
  s.music_volume = 0.25;
  s.effects_volume = 0.5;
  s.mute = true;
  s.fullscreen = true;
  s.integer_scaling = true;
  s.vsync = false;
  s.shake = false;
  s.flashes = false;
  s.bindings.bind(Action::fire, "key:K");
  s.bindings.bind(Action::left, "pad:x");
  s.bindings.clear(Action::pause);
  s.bindings.bind(Action::pause, "key:Keypad Enter");  // a name with a space
  ASSERT_TRUE(save_settings(dir, s));
  std::string note;
  EXPECT_EQ(load_settings(dir, note), s);
  EXPECT_EQ(note, "");
}

TEST_F(SettingsTest, DamagedFilesFallBackWithOneLineNote) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"\x01\x02\xff garbage\n", "line 1 is not a setting"},
      {"[audio]\nmusic = 0.3\n[video\nvsync = 0\n", "line 3 is not a setting"},
      {"[audio]\nmusic = loud\n", "audio.music is not understood"},
      {"[audio]\nmusic = 7\n", "audio.music is not understood"},
      {"[audio]\neffects = nan\n", "audio.effects is not understood"},
      {"[video]\nscaling = sideways\n", "video.scaling is not understood"},
      {"[video]\nvsync = maybe\n", "video.vsync is not understood"},
      {"[bindings]\nfire = Space\n", "bindings.fire is not understood"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    std::string note;
    Settings s = load_settings(dir, note);
    EXPECT_NE(note.find(c.says), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos);
    EXPECT_EQ(s.bindings, Bindings::defaults());
    EXPECT_DOUBLE_EQ(s.effects_volume, 1.0);
  }
  // One bad value keeps the good ones beside it, and the file stays as it was.
  write("[audio]\nmusic = 0.3\nmute = perhaps\n");
  std::string note, before, after;
  read_file(dir + "/settings.ini", before);
  Settings s = load_settings(dir, note);
  EXPECT_DOUBLE_EQ(s.music_volume, 0.3);
  EXPECT_FALSE(s.mute);
  read_file(dir + "/settings.ini", after);
  EXPECT_EQ(before, after);
}

TEST(Bindings, DefaultsCoverArrowsWasdAndPad) {
  Bindings b = Bindings::defaults();
  struct Case {
    const char* source;
    Action action;
  } cases[] = {{"key:Left", Action::left},    {"key:A", Action::left},  {"key:D", Action::right},
               {"key:Space", Action::fire},   {"key:J", Action::fire},  {"key:Z", Action::fire},
               {"key:Escape", Action::back},  {"key:P", Action::pause}, {"pad:dpleft", Action::left},
               {"pad:leftx+", Action::right}, {"pad:a", Action::fire},  {"pad:b", Action::back},
               {"pad:start", Action::pause},  {"pad:dpup", Action::up}, {"key:Return", Action::confirm}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(b.actions_of(c.source).size(), 1u);
    EXPECT_EQ(b.actions_of(c.source)[0], c.action);
  }
  // W stays the game's own key (it ends a level), so it is no walking key.
  EXPECT_TRUE(b.actions_of("key:W").empty());
}

TEST(Bindings, RebindingMovesASourceAndRejectsBadText) {
  Bindings b = Bindings::defaults();
  b.bind(Action::fire, "key:A");
  EXPECT_EQ(b.actions_of("key:A"), std::vector<Action>{Action::fire});
  b.bind(Action::up, "key:Q");  // menu moves are fixed
  EXPECT_TRUE(b.actions_of("key:Q").empty());
  Bindings before = b;
  EXPECT_FALSE(b.set_text(Action::left, "key:Left, Left"));
  EXPECT_EQ(b, before);
  EXPECT_TRUE(b.set_text(Action::left, " key:Left ,, key:Left, pad:dpleft "));
  EXPECT_EQ(b.text(Action::left), "key:Left, pad:dpleft");
  EXPECT_TRUE(b.set_text(Action::left, ""));  // an action may be left unbound
  EXPECT_TRUE(b.sources(Action::left).empty());
}

TEST(Binder, KeyGoesUpOnlyWhenTheLastHolderLetsGo) {
  Binder d;
  std::vector<InputEvent> ev;
  ASSERT_TRUE(d.press("key:Left", ev));
  ASSERT_TRUE(d.press("pad:dpleft", ev));
  ASSERT_TRUE(d.press("key:Left", ev));  // a repeat changes nothing
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, InputEvent::key_down);
  EXPECT_EQ(ev[0].code, key::left);
  ev.clear();
  d.release("key:Left", ev);
  EXPECT_TRUE(ev.empty());
  EXPECT_TRUE(d.held(key::left));
  d.release("pad:dpleft", ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, InputEvent::key_up);
  EXPECT_FALSE(d.held(key::left));
  ev.clear();
  EXPECT_FALSE(d.press("key:Q", ev));  // unbound: the caller passes the raw key on
  EXPECT_TRUE(ev.empty());
}

TEST(Binder, UnpluggingAPadReleasesOnlyItsSources) {
  Binder d;
  std::vector<InputEvent> ev;
  d.press("key:Right", ev);
  d.press("pad:a", ev);
  d.press("pad:leftx-", ev);
  ev.clear();
  d.release_prefix("pad:", ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(d.held(key::right));
  EXPECT_FALSE(d.held(key::space));
  EXPECT_FALSE(d.held(key::left));
  ev.clear();
  d.release_all(ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, key::right);
}

}  // namespace
}  // namespace hp
