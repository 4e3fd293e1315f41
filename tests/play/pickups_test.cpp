// Pick-ups and power-ups: falling and expiry, the effect chosen by overlap
// order, the indicators and their ladder, the bomb, the shield and the pet.
#include <gtest/gtest.h>

#include "play/hits.h"
#include "play/pickups.h"
#include "play/player.h"
#include "play_fixture.h"

namespace hp::test {
namespace {

class Pickups : public PlayFixture {};

TEST_F(Pickups, FallToTheFloorBlinkAndExpire) {
  struct Case {
    const char* kind;
    int life;
  };
  const Case cases[] = {{"freeze_pickup", 200},
                        {"doublehook_pickup", 200},
                        {"bomb_pickup", 200},
                        {"shield_pickup", 1000},
                        {"pet_pickup", 1000}};
  for (const auto& c : cases) {
    r.start_scene(1);
    ps().ballmove = 0;  // the play state does not stop them
    auto p = make(c.kind, 100, 100);
    EXPECT_EQ(p->image_speed, 0) << c.kind;
    frames(1);
    EXPECT_EQ(p->y, 103) << c.kind;
    frames(100);
    EXPECT_EQ(p->y, 364) << c.kind;  // 100 + 3 x 88, then it rests
    frames(c.life - 101 - 50);
    EXPECT_EQ(p->image_speed, 0) << c.kind;
    frames(1);
    EXPECT_EQ(p->image_speed, 0.1) << c.kind;
    frames(48);
    EXPECT_TRUE(p.alive()) << c.kind;
    frames(1);
    EXPECT_FALSE(p.alive()) << c.kind;
  }
}

// A scene can give a placed pick-up a longer life ("life"): its own would
// run out during the countdown, before anyone could reach it.
TEST_F(Pickups, APlacedPickUpTakesTheLifeItsSceneGives) {
  SceneDef def;
  def.name = "placed";
  PlacedEntity e;
  e.kind = "freeze_pickup";
  e.x = 100;
  e.y = -300;
  e.fields.push_back({"life", Value(900.0)});
  def.entities = {e};
  r.start_scene(def);
  auto* p = r.first<freeze_pickup>();
  ASSERT_NE(p, nullptr);
  auto h = handle(p);
  frames(850);
  EXPECT_TRUE(h.alive());
  EXPECT_GE(h->y, 364);  // fallen from far above, resting on the floor
  frames(50);
  EXPECT_FALSE(h.alive());
}

TEST_F(Pickups, EffectIsChosenByWhatThePlayerOverlapsInOrder) {
  struct Case {
    std::vector<const char*> under;  // pick-ups on the player, in creation order
    const char* effect;              // the entity the first contact creates
  };
  const Case cases[] = {
      {{"bomb_pickup", "freeze_pickup"}, "freeze"},
      {{"pet_pickup", "doublehook_pickup"}, "double_hook"},
      {{"pet_pickup", "shield_pickup"}, "shield"},
      {{"shield_pickup", "bomb_pickup"}, "bomb_piece"},
      {{"pet_pickup"}, "pet"},
  };
  for (const auto& c : cases) {
    r.start_scene(1);
    r.recorded_audio().events.clear();
    make<p1>(400, 372);
    for (const char* k : c.under) make(k, 400, 364);
    // Run only the first contact: the player touches the earliest pick-up.
    // The effect of the first kind in order comes from the pick-up of that
    // kind; the touched one then gives its own, within the same contact.
    auto* player = r.first<p1>();
    auto* first = r.first<pickup_parent>();
    player->touch_pickup(*first);
    EXPECT_FALSE(first->alive()) << c.effect;
    EXPECT_GE(count(c.effect), 1) << c.effect;
    EXPECT_EQ(count("pickup_parent"), 0) << c.effect;
    EXPECT_EQ(played("bonus_sound"), static_cast<int>(c.under.size())) << c.effect;
  }
}

// Two pick-ups under the player once gave a result that hung on the order of
// their contacts: with the pet's contact first, the freeze under it chose the
// effect, the pet was lost and the freeze's own contact froze a second time.
// Each pick-up now gives one effect, whichever contact comes first.
TEST_F(Pickups, TwoPickUpsUnderThePlayerGiveBothEffectsInEitherOrder) {
  const std::vector<std::vector<const char*>> orders = {{"freeze_pickup", "pet_pickup"},
                                                        {"pet_pickup", "freeze_pickup"},
                                                        {"doublehook_pickup", "shield_pickup"},
                                                        {"shield_pickup", "doublehook_pickup"}};
  for (const auto& under : orders) {
    SCOPED_TRACE(std::string(under[0]) + " first");
    r.start_scene(1);
    ps().ballmove = ps().playercollision = ps().playershoot = 1;
    make<p1>(400, 372);
    for (const char* k : under) make(k, 400, 364);
    frames(1);
    EXPECT_EQ(count("pickup_parent"), 0);
    const bool freeze_pet = std::string(under[0]) == "freeze_pickup" || std::string(under[0]) == "pet_pickup";
    if (freeze_pet) {
      EXPECT_EQ(count("freeze"), 1);
      EXPECT_EQ(count("pet"), 1);
    } else {
      EXPECT_EQ(count("double_hook"), 1);
      EXPECT_EQ(count("triple_hook"), 0);
      EXPECT_EQ(count("shield"), 1);
    }
  }
}

TEST_F(Pickups, HookUpgradeLadder) {
  struct Case {
    const char* present;  // "" for none
    const char* after;
    int playershoot;
  };
  const Case cases[] = {{"", "double_hook", 2},
                        {"double_hook", "triple_hook", 3},
                        {"triple_hook", "multi_hook", 4},
                        {"multi_hook", "multi_hook", 4}};
  for (const auto& c : cases) {
    r.start_scene(1);
    ps().playershoot = 1;
    if (*c.present) {
      make(c.present, 550, 25);
      frames(100);  // part of its time has run
    }
    apply_hook_upgrade();
    EXPECT_EQ(ps().playershoot, c.playershoot) << c.present;
    int indicators = count("double_hook") + count("triple_hook") + count("multi_hook");
    EXPECT_EQ(indicators, 1) << c.present;
    Entity* now = r.first(r.kinds().find(c.after));
    ASSERT_NE(now, nullptr) << c.present;
    EXPECT_EQ(now->timer[0], 1800) << c.present;
    EXPECT_EQ(now->x, 550);
    EXPECT_EQ(now->y, 25);
  }
}

TEST_F(Pickups, HookIndicatorExpiresToOneHookEvenAfterPlay) {
  apply_hook_upgrade();
  apply_hook_upgrade();
  EXPECT_EQ(ps().playershoot, 3);
  frames(1699);
  Entity* ind = r.first(r.kinds().find("triple_hook"));
  EXPECT_EQ(ind->image_speed, 0);
  frames(2);
  EXPECT_EQ(ind->image_speed, 0.1);  // the blink of its last 100 frames
  ps().playershoot = 0;              // the level-end banner
  frames(99);
  EXPECT_EQ(ps().playershoot, 1);
  EXPECT_EQ(count("triple_hook"), 0);
}

// The indicator shows a power only while the player has it: an upgrade taken
// during the countdown, whose end sets one hook again, leaves nothing on show.
TEST_F(Pickups, HookIndicatorShowsOnlyAPowerThePlayerHas) {
  r.draw().set_recording(true);
  auto shown = [&] {
    frames(1);
    for (const DrawCall& d : r.draw().calls())
      if (d.type == DrawCall::sprite && d.name == "double_hook") return true;
    return false;
  };
  ps().playershoot = 0;  // the countdown
  apply_hook_upgrade();
  EXPECT_EQ(ps().playershoot, 2);
  EXPECT_TRUE(shown());
  ps().playershoot = 0;  // the countdown still runs
  EXPECT_FALSE(shown());
  ps().playershoot = 1;  // its end: one hook at a time
  EXPECT_FALSE(shown());
  ps().playershoot = 2;  // a countdown end that keeps the power
  EXPECT_TRUE(shown());
}

TEST_F(Pickups, FreezeDuringAFreezeRestartsIt) {
  apply_freeze();
  EXPECT_EQ(ps().ballmove, 0);
  EXPECT_EQ(ps().playercollision, 0);
  frames(250);
  apply_freeze();
  EXPECT_EQ(count("freeze"), 1);
  for (int i = 0; i < 299; ++i) {
    frames(1);
    ASSERT_EQ(ps().ballmove, 0) << i;
    ASSERT_EQ(ps().playercollision, 0) << i;
  }
  frames(1);
  EXPECT_EQ(ps().ballmove, 1);
  EXPECT_EQ(ps().playercollision, 1);
  EXPECT_EQ(count("freeze"), 0);
}

TEST_F(Pickups, BombThrowsTwentyOnePiecesOverTheUpperHalf) {
  apply_bomb(400, 372);
  EXPECT_EQ(played("bomb_sound"), 1);
  auto pieces = r.all<bomb_piece>();
  ASSERT_EQ(pieces.size(), 21u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_NEAR(pieces[i]->direction(), 9.0 * i, 1e-9);
    EXPECT_NEAR(pieces[i]->speed(), 8, 1e-9);
    EXPECT_NEAR(pieces[i]->image_angle, 9.0 * i, 1e-9);
  }
  frames(10);
  EXPECT_NEAR(pieces[0]->x, 480, 1e-9);  // level, to the right
  EXPECT_NEAR(pieces[0]->y, 372, 1e-9);
  EXPECT_NEAR(pieces[20]->x, 320, 1e-9);  // level, to the left
  EXPECT_NEAR(pieces[20]->y, 372, 1e-9);
  EXPECT_NEAR(pieces[10]->y, 292, 1e-9);  // straight up
  frames(89);
  EXPECT_EQ(r.count<bomb_piece>(), 21);
  frames(1);
  EXPECT_EQ(r.count<bomb_piece>(), 0);
}

TEST_F(Pickups, BombPieceHitsABallAndIsSpent) {
  apply_bomb(100, 300);
  auto b = ball("ball1", 140, 312);
  b->dir = 0;
  frames(5);
  EXPECT_FALSE(b.alive());
  EXPECT_EQ(r.count<bomb_piece>(), 20);
  EXPECT_EQ(ps().coins, 1);
}

TEST_F(Pickups, ShieldFollowsThePlayerAndTakesOneBallWhenPlayIsLive) {
  auto player = make<p1>(400, 372);
  apply_shield(400, 372);
  apply_shield(400, 372);  // a second is lost
  ASSERT_EQ(r.count<shield>(), 1);
  auto s = handle(r.first<shield>());
  player->x = 300;
  frames(1);
  EXPECT_EQ(s->x, 300);

  // Frozen: a ball may overlap the shield without effect.
  ps().ballmove = 0;
  auto b = ball("ball2", 300, 320);
  frames(2);
  EXPECT_TRUE(b.alive());
  EXPECT_TRUE(s.alive());
  ps().ballmove = 1;
  ps().playercollision = 0;
  frames(1);
  EXPECT_TRUE(s.alive());

  ps().playercollision = 1;
  b->dir = 0;
  b->yy = 0;
  frames(1);
  EXPECT_FALSE(b.alive());
  EXPECT_FALSE(s.alive());
  EXPECT_EQ(player->death, 0);
  // The split ball2's children: one ball1 each side.
  EXPECT_EQ(count("ball1"), 2);
}

TEST_F(Pickups, ShieldStaysPutWithoutAPlayer) {
  apply_shield(250, 372);
  frames(3);
  EXPECT_EQ(r.first<shield>()->x, 250);
}

TEST_F(Pickups, PetWearsDownABlueBallOneHitAFrame) {
  auto pt = make<pet>(300, 300);
  auto b = ball("blueball", 300, 330);
  b->dir = 0;
  frames(1);
  EXPECT_EQ(b->hp, 1);
  frames(5);
  EXPECT_EQ(b->type, "ball3");  // the same ball, turned into a ball3 in place
  EXPECT_EQ(count("ball3"), 1);
  EXPECT_TRUE(pt.alive());
  EXPECT_EQ(ps().coins, 12);
}

TEST_F(Pickups, PetOnlyPopsWhilePlayerCollisionIsOn) {
  make<pet>(300, 300);
  ps().playercollision = 0;
  auto b = ball("ball1", 300, 310);
  b->dir = 0;
  frames(3);
  EXPECT_TRUE(b.alive());
}

TEST_F(Pickups, PetSwarmsAroundThePlayerAndDriftsWhenItCannotMove) {
  make<p1>(400, 372);
  auto pt = make<pet>(100, 100);
  EXPECT_GE(pt->timer[0], 2000);
  EXPECT_LE(pt->timer[0], 3000);
  frames(300);
  EXPECT_NEAR(pt->x, 400, 150);
  EXPECT_NEAR(pt->y, 352, 150);
  EXPECT_LE(pt->speed(), 10 + 1e-9);
  ps().playermove = 0;
  double hs = pt->hspeed, vs = pt->vspeed;
  frames(5);
  EXPECT_EQ(pt->hspeed, hs);
  EXPECT_EQ(pt->vspeed, vs);
}

}  // namespace
}  // namespace hp::test
