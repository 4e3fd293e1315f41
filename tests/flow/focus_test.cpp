// Every screen by keys and pad alone: the focus on the title's buttons, the
// world buttons and the game-over areas, moved by the arrows and pressed by
// Enter or Space (the pad's south button sends Space).
#include <gtest/gtest.h>

#include "flow/campaign.h"
#include "flow/focus.h"
#include "flow/game_over.h"
#include "flow_fixture.h"

namespace hp::test {
namespace {

class Focus : public FlowFixture {
 protected:
  void key(int code) {
    r.push_event(InputEvent::of(InputEvent::key_down, code));
    run(1);
    r.push_event(InputEvent::of(InputEvent::key_up, code));
    run(1);
  }
  Entity* focused(const char* kind) {
    for (Entity* e : r.all(r.kinds().find(kind)))
      if (has_focus(*e)) return e;
    return nullptr;
  }
  world_button* world(int n) {
    for (world_button* b : r.all<world_button>())
      if (b->n == n) return b;
    return nullptr;
  }
};

TEST_F(Focus, TitleButtonsByArrowsAndEnterOrSpace) {
  struct Case {
    std::vector<int> moves;
    int press;
    const char* lands_in;
  } cases[] = {
      {{}, key::enter, "panic"},                            // the first button is focused at once
      {{key::down}, key::space, "SelectLevel"},             // the campaign button below it
      {{key::down, key::down}, key::enter, "SelectLevel"},  // no button further down: the focus stays
      {{key::down, key::up}, key::space, "panic"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.lands_in);
    scene(1, {at("title_control", 400, 64), at("start", 600, 214), at("startlevel", 600, 296)});
    enter(1);
    run(1);
    ASSERT_NE(focused("start"), nullptr);
    for (int m : c.moves) key(m);
    key(c.press);
    run(40);
    EXPECT_EQ(r.scene_name(), c.lands_in);
  }
}

TEST_F(Focus, WorldButtonsStartOnTheFurthestOpenWorldAndSkipNothingByArrow) {
  ps().world = 7;
  std::vector<PlacedEntity> es = {at("select_control"), at("back_button", 60, 440)};
  for (int n = 1; n <= world_count; ++n)
    es.push_back(at("world_button", 100 + 120 * ((n - 1) % 5), 80 + 95 * ((n - 1) / 5),
                    {{"n", Value(n)}, {"levelgoto", Value(first_level_index(n))}}));
  scene(2, es);
  enter(2);
  run(45);
  EXPECT_EQ(focused("world_button"), world(7));
  key(key::left);
  EXPECT_EQ(focused("world_button"), world(6));
  key(key::up);
  EXPECT_EQ(focused("world_button"), world(1));
  key(key::up);  // nothing above: stays
  EXPECT_EQ(focused("world_button"), world(1));
  key(key::right);
  key(key::enter);
  run(40);
  EXPECT_EQ(r.scene_index(), first_level_index(2));

  // Down from the bottom row reaches the back button, which leads to the title.
  ps().world = 1;
  enter(2);
  run(45);
  for (int i = 0; i < 5; ++i) key(key::down);
  EXPECT_NE(focused("back_button"), nullptr);
  key(key::space);
  run(40);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(Focus, LockedWorldTakesTheFocusButNotThePress) {
  ps().world = 1;
  std::vector<PlacedEntity> es = {at("select_control")};
  for (int n = 1; n <= 2; ++n)
    es.push_back(
        at("world_button", 100 + 120 * (n - 1), 80, {{"n", Value(n)}, {"levelgoto", Value(first_level_index(n))}}));
  scene(2, es);
  enter(2);
  run(45);
  key(key::right);
  EXPECT_EQ(focused("world_button"), world(2));
  key(key::enter);
  run(45);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
}

TEST_F(Focus, GameOverFocusesRetrySoADeathIsOneKeyFromTryingAgain) {
  struct Case {
    std::vector<int> moves;
    int press;
    bool retried;
  } cases[] = {
      {{}, key::enter, true},
      {{}, key::space, true},
      {{key::left}, key::enter, false},
      {{key::left, key::right}, key::space, true},
  };
  for (auto& c : cases) {
    scene(4, {at("p1", 300, 372)});
    enter(4);
    ps().gamemode = 2;
    ps().coins = 55;
    make<game_over>(400, 240);
    run(1);
    EXPECT_EQ(r.first<game_over>()->focused(), game_over::retry_area);
    for (int m : c.moves) key(m);
    run(game_over::key_settle);
    r.push_event(InputEvent::of(InputEvent::key_down, c.press));
    run(2);
    r.push_event(InputEvent::of(InputEvent::key_up, c.press));
    if (c.retried) {
      EXPECT_EQ(r.scene_index(), 4);
      EXPECT_FALSE(r.exists<game_over>());
      EXPECT_EQ(ps().coins, 0);
    } else {
      EXPECT_EQ(r.scene_name(), "main");
    }
  }
}

// A player who is still firing when the run ends must see the score: Enter
// and Space count on the game-over screen only once it has stood for a moment.
// The pointer areas and the back key act at once, as before.
TEST_F(Focus, GameOverTakesNoKeyPressInItsFirstSecond) {
  struct Case {
    int gamemode;
    int press;
    int wait;  // frames from its creation to the press
    bool acted;
  } cases[] = {
      {1, key::space, 1, false},
      {1, key::enter, 1, false},
      {2, key::space, 30, false},
      {1, key::space, game_over::key_settle - 1, false},
      {1, key::space, game_over::key_settle, true},
      {2, key::enter, game_over::key_settle + 20, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gamemode " << c.gamemode << ", press after " << c.wait);
    scene(3, {at("p1", 300, 372)});
    enter(3);
    ps().gamemode = c.gamemode;
    ps().coins = 55;
    make<game_over>(400, 240);
    run(c.wait - 1);
    r.push_event(InputEvent::of(InputEvent::key_down, c.press));
    run(1);
    r.push_event(InputEvent::of(InputEvent::key_up, c.press));
    run(1);
    EXPECT_EQ(r.exists<game_over>(), !c.acted);
    EXPECT_EQ(ps().coins, c.acted ? 0 : 55);
  }
  // A held menu press is not held back.
  scene(3, {at("p1", 300, 372)});
  enter(3);
  ps().gamemode = 1;
  make<game_over>(400, 240);
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 300, 280));
  r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 300, 280));
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
}

}  // namespace
}  // namespace hp::test
