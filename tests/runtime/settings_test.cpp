// Options and key bindings: saved and read back, damaged files, and how held
// sources turn into the game's key events.
#include "runtime/game/settings.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "runtime/engine/files.h"
#include "runtime/media/source_names.h"

namespace hp {
namespace {

// Each test gets an empty folder, so settings.ini does not exist until write() or save_settings()
// makes it. The folder is removed with its contents after the test.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process's own: the same tests may run at once elsewhere.
    char tmpl[] = "/tmp/hookpop_test_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Replaces the whole file, so no line of an earlier case is left to add a fault to the next one.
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
  // Clearing first leaves the key bound below as the only source of pause, so the spaced name has
  // to survive saving and loading by itself.
  s.bindings.clear(Action::pause);
  s.bindings.bind(Action::pause, "key:Keypad Enter");  // a name with a space
  ASSERT_TRUE(save_settings(dir, s));
  std::string note;
  EXPECT_EQ(load_settings(dir, note), s);
  EXPECT_EQ(note, "");
}

TEST_F(SettingsTest, EachUnusableLineIsNamedAndGivesItsDefault) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"\x01\x02\xff garbage\n", "line 1: is not a setting"},
      {"[audio]\nmusic = 0.3\n[video\n", "line 3: '[video' is not a setting"},
      {"[audio]\nmusic = loud\n", "line 2: audio.music = 'loud' is not understood"},
      {"[audio]\nmusic = 7\n", "audio.music = '7' is not understood"},
      {"[audio]\neffects = nan\n", "audio.effects = 'nan' is not understood"},
      {"[video]\nscaling = sideways\n", "video.scaling = 'sideways' is not understood"},
      {"[video]\nvsync = maybe\n", "video.vsync = 'maybe' is not understood"},
      {"[bindings]\nfire = Space\n", "bindings.fire = 'Space' is not understood"},
      {"[bindings]\n\nfire = key:Spcae, key:J\n", "line 3: bindings.fire: 'key:Spcae' is no key or button"},
      {"[bindings]\nfire = pad:south\n", "bindings.fire: 'pad:south' is no key or button"},
      {"[bindings]\nfire = pad:leftx*\n", "bindings.fire: 'pad:leftx*' is no key or button"},
      {"[audio]\nmusik = 0.5\n", "line 2: audio.musik is no option"},
      {"[sound]\nmusic = 0.5\n", "line 1: [sound] is no section"},
      {"music = 0.5\n", "line 1: 'music' stands before any section"},
      {"[audio]\nloud\n", "line 2: 'loud' is not a setting"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    std::string note;
    // known_source is handed in as the judge of source names. The cases with key:Spcae and
    // pad:south rely on it to be refused.
    Settings s = load_settings(dir, note, known_source);
    EXPECT_NE(note.find(c.says), std::string::npos) << note;
    // A result of 0 from rfind() with start 0 means that the note begins with this text, so the
    // path and the word "line" come before anything else.
    EXPECT_EQ(note.rfind(dir + "/settings.ini: line ", 0), 0u) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << "one fault, one line: " << note;
    // One bad name drops its whole line: "key:Spcae, key:J" leaves fire with its full default
    // list, not with J alone.
    EXPECT_EQ(s.bindings, Bindings::defaults());
    EXPECT_DOUBLE_EQ(s.effects_volume, 1.0);
  }
  // Every fault of a file is named, each with its line; the good lines count.
  write("[audio]\nmusic = 0.3\nmute = perhaps\neffects = 2\n[bindings]\nfire = key:Spcae\nleft = key:Q\n");
  std::string note, before, after;
  read_file(dir + "/settings.ini", before);
  Settings s = load_settings(dir, note, known_source);
  EXPECT_DOUBLE_EQ(s.music_volume, 0.3);
  EXPECT_FALSE(s.mute);
  EXPECT_DOUBLE_EQ(s.effects_volume, 1.0);
  EXPECT_EQ(s.bindings.sources(Action::fire), Bindings::defaults().sources(Action::fire));
  // A good line replaces the default list instead of adding to it, so the arrow key and A no
  // longer move left.
  EXPECT_EQ(s.bindings.sources(Action::left), std::vector<std::string>{"key:Q"});
  EXPECT_NE(note.find("line 3: audio.mute"), std::string::npos) << note;
  EXPECT_NE(note.find("line 4: audio.effects"), std::string::npos) << note;
  EXPECT_NE(note.find("line 6: bindings.fire: 'key:Spcae'"), std::string::npos) << note;
  // Faults are separated by line breaks, so three of them give two breaks.
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 2) << note;
  // ...and the file stays as it was.
  read_file(dir + "/settings.ini", after);
  EXPECT_EQ(before, after);
}

TEST(SourceNames, KeysAndButtonsTheDesktopReports) {
  // The escaped bytes are the UTF-8 form of a capital O with two dots, a key name outside ASCII.
  // Stick axes and triggers carry a sign for their direction, which is why pad:leftx- is good here
  // while a bare pad:leftx is refused below.
  for (const char* good : {"key:Space", "key:A", "key:/", "key:\xc3\x96", "key:Keypad Enter", "key:Left Shift",
                           "key:F11", "key:Return", "key:Escape", "key:Backspace", "pad:a", "pad:start", "pad:dpleft",
                           "pad:leftx-", "pad:righty+", "pad:lefttrigger+"})
    EXPECT_TRUE(known_source(good)) << good;
  for (const char* bad :
       {"key:Spcae", "key:", "key:  ", "key:AB", "pad:south", "pad:leftx", "pad:leftx*", "pad:", "mouse:1", "Space"})
    EXPECT_FALSE(known_source(bad)) << bad;
  // Every default binding is a name the desktop knows.
  Bindings d = Bindings::defaults();
  // The cast relies on the actions being numbered from 0 without gaps up to action_count.
  for (int i = 0; i < action_count; ++i)
    for (const auto& src : d.sources(static_cast<Action>(i))) EXPECT_TRUE(known_source(src)) << src;
}

TEST(Bindings, DefaultsCoverArrowsWasdAndPad) {
  Bindings b = Bindings::defaults();
  struct Case {
    const char* source;
    Action action;
  } cases[] = {{"key:Left", Action::left},      {"key:A", Action::left},       {"key:D", Action::right},
               {"key:Space", Action::fire},     {"key:J", Action::fire},       {"key:Z", Action::fire},
               {"key:Escape", Action::pause},   {"key:P", Action::pause},      {"pad:dpleft", Action::left},
               {"key:Backspace", Action::back}, {"pad:leftx+", Action::right}, {"pad:a", Action::fire},
               {"pad:b", Action::back},         {"pad:start", Action::pause},  {"pad:dpup", Action::up},
               {"key:Return", Action::confirm}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Exactly one action per source: a key listed under two actions would fire both. The check
    // also guards the [0] below.
    ASSERT_EQ(b.actions_of(c.source).size(), 1u);
    EXPECT_EQ(b.actions_of(c.source)[0], c.action);
  }
  // W stays the game's own key (it ends a level), so it is no walking key.
  EXPECT_TRUE(b.actions_of("key:W").empty());
}

// Escape opens the pause on the desktop; a settings file written when it was
// a back key, and never remapped, takes the new meaning. One the player
// remapped keeps what the player chose.
TEST(Bindings, EscapePausesAndOldDefaultFilesFollow) {
  char tmpl[] = "/tmp/hookpop_bind_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // The two files differ only in pad:b. With it the back and pause lines count as never remapped,
  // and Escape moves to pause. Without it the back line counts as the player's own, and Escape
  // stays there.
  const std::pair<std::string, Action> files[] = {
      {"back = key:Backspace, key:Escape, pad:b\npause = key:P, pad:start\n", Action::pause},
      {"back = key:Backspace, key:Escape\npause = key:P, pad:start\n", Action::back},
  };
  for (auto& [text, want] : files) {
    ASSERT_TRUE(write_file_atomic(dir + "/settings.ini", "[bindings]\n" + text));
    std::string note;
    Settings s = load_settings(dir, note);
    // Escape must have moved, not been copied: staying under back as well would make the size 2.
    ASSERT_EQ(s.bindings.actions_of("key:Escape").size(), 1u) << text;
    EXPECT_EQ(s.bindings.actions_of("key:Escape")[0], want) << text;
  }
  std::filesystem::remove_all(dir);
}

// What the hints call an action's keys follows the bindings.
TEST(Bindings, HintsNameTheCurrentKeys) {
  Bindings b = Bindings::defaults();
  EXPECT_EQ(binding_name(b, Action::fire, 1), "Space");
  // pause also has pad:start by default, yet the hint names only the keys. A pad button is named
  // further down, where it is the action's only source.
  EXPECT_EQ(binding_name(b, Action::pause), "Esc or P");
  EXPECT_EQ(binding_name(b, Action::back, 1), "Backspace");
  b.clear(Action::fire);
  b.bind(Action::fire, "key:Return");
  EXPECT_EQ(binding_name(b, Action::fire), "Enter");
  b.clear(Action::back);
  b.bind(Action::back, "pad:b");
  EXPECT_EQ(binding_name(b, Action::back), "pad B");
  b.clear(Action::back);
  EXPECT_EQ(binding_name(b, Action::back), "(no key)");
}

TEST(Bindings, RebindingMovesASourceAndRejectsBadText) {
  Bindings b = Bindings::defaults();
  // A belongs to left by default, so this bind has to take it away from there.
  b.bind(Action::fire, "key:A");
  EXPECT_EQ(b.actions_of("key:A"), std::vector<Action>{Action::fire});
  b.bind(Action::up, "key:Q");  // menu moves are fixed
  EXPECT_TRUE(b.actions_of("key:Q").empty());
  Bindings before = b;
  // The second name lacks its "key:" part. The whole text is refused and the old bindings stay,
  // even though the first name is good.
  EXPECT_FALSE(b.set_text(Action::left, "key:Left, Left"));
  EXPECT_EQ(b, before);
  // Spaces around names, empty entries and repeats are dropped without counting as faults, which
  // leaves two sources from four entries.
  EXPECT_TRUE(b.set_text(Action::left, " key:Left ,, key:Left, pad:dpleft "));
  EXPECT_EQ(b.text(Action::left), "key:Left, pad:dpleft");
  EXPECT_TRUE(b.set_text(Action::left, ""));  // an action may be left unbound
  EXPECT_TRUE(b.sources(Action::left).empty());
}

TEST(Binder, KeyGoesUpOnlyWhenTheLastHolderLetsGo) {
  // A Binder starts with bindings in which key:Left and pad:dpleft both hold left, and this test
  // needs two holders of one key.
  Binder d;
  std::vector<InputEvent> ev;
  ASSERT_TRUE(d.press("key:Left", ev));
  ASSERT_TRUE(d.press("pad:dpleft", ev));
  // A repeat still returns true because the source is bound. It must not count as another holder,
  // or the single release below would leave the key stuck down.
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
  // Three sources hold three different keys: right from the keyboard, fire and left from the pad.
  // Fire shows up as key::space in the checks below.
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
  // Only right is still down, so one event comes out; the two pad keys were already let go and
  // must not go up twice.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, key::right);
}

}  // namespace
}  // namespace hp
