// The advertising schedule, on an SDK fake that shows ads and records calls:
// loads only when none is ready and none was asked for, one show per request,
// one controller across scenes, and the banner's road.
#include <gtest/gtest.h>

#include "flow/ads.h"
#include "flow/game_over.h"
#include "flow_fixture.h"

namespace hp::test {
namespace {

class Ads : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    scene(1, {at("ad_control"), at("title_control", 400, 64), at("start", 600, 214)});
    scene(4, {at("ad_control"), at("main_control"), at("level_start", 400, 240)});
  }
};

TEST_F(Ads, ThreeEntriesToTheTitleShowThreeInterstitials) {
  // Five frames fit well inside each run(30), so a loaded ad is waiting by the time the title is
  // entered.
  ad_sdk.load_frames = 5;
  enter(4);  // a play scene: the controller loads one
  run(30);
  for (int visit = 0; visit < 3; ++visit) {
    r.goto_scene("main");
    run(30);
    r.goto_scene(4);
    run(30);
  }
  EXPECT_EQ(ad_sdk.count("init " + std::string(interstitial_unit)), 1) << "one controller for the whole run";
  EXPECT_EQ(r.count<ad_control>(), 1);
  EXPECT_EQ(ad_sdk.count("show"), 3);
  EXPECT_EQ(ad_sdk.count("show-nothing"), 0);
  EXPECT_EQ(ad_sdk.count("load"), 4) << "the first, and one after each show";
}

TEST_F(Ads, TwoRequestsBeforeTheControllerStepsShowOneInterstitial) {
  ad_sdk.load_frames = 0;
  scene(4, {at("ad_control")});
  enter(4);
  run(3);  // loaded
  // Both calls come before the controller steps again, so they merge into one request: a flag is
  // raised, not a queue filled.
  request_interstitial();
  request_interstitial();
  run(5);
  EXPECT_EQ(ad_sdk.count("show"), 1);
  EXPECT_EQ(r.first<ad_control>()->showad, 0);
}

TEST_F(Ads, ARequestWhileALoadIsPendingIsShownAtOnceAndALoadFollows) {
  // The test runs 23 frames in all, so a load of 100 frames stays pending throughout.
  ad_sdk.load_frames = 100;
  scene(4, {at("ad_control")});
  enter(4);
  run(1);
  EXPECT_EQ(ad_sdk.calls, (std::vector<std::string>{"init " + std::string(interstitial_unit), "load"}));
  auto* ad = r.first<ad_control>();
  EXPECT_EQ(ad->interLoading, 1);
  ad->showad = 1;
  run(1);
  EXPECT_EQ(ad_sdk.count("show-nothing"), 1) << "the show is called all the same";
  EXPECT_EQ(ad->showad, 0);
  // Clearing interLoading with the show is what lets the next frame ask for a new load.
  EXPECT_EQ(ad->interLoading, 0);
  run(1);
  EXPECT_EQ(ad_sdk.count("load"), 2) << "a new load the frame after";
  run(20);
  EXPECT_EQ(ad_sdk.count("load"), 2) << "never twice without a show between";
}

TEST_F(Ads, AFailedLoadIsNotRetriedUntilTheNextShow) {
  ad_sdk.load_frames = -1;  // never arrives
  scene(4, {at("ad_control")});
  enter(4);
  run(200);
  EXPECT_EQ(ad_sdk.count("load"), 1);
  r.first<ad_control>()->showad = 1;
  run(2);
  EXPECT_EQ(ad_sdk.count("show-nothing"), 1);
  EXPECT_EQ(ad_sdk.count("load"), 2);
}

TEST_F(Ads, RetryRemovesTheBannerMenuKeepsIt) {
  scene(4, {at("ad_control"), at("main_control")});
  enter(4);
  ps().gamemode = 1;
  r.create<game_over>(400, 240);
  EXPECT_EQ(ad_sdk.count("banner " + std::string(banner_unit) + " 1 0 0"), 1);
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 500, 280));
  r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 500, 280));
  run(1);
  // Checked before the release is sent: the press alone takes the banner away.
  EXPECT_EQ(ad_sdk.count("remove-banner"), 1);
  r.push_event(InputEvent::of(InputEvent::pointer_up, 0, 500, 280));
  run(1);
  // Empties the log so that the count below covers the Menu press alone.
  ad_sdk.calls.clear();
  r.create<game_over>(400, 240);
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 300, 280));
  r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 300, 280));
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_EQ(ad_sdk.count("remove-banner"), 0);
}

TEST_F(Ads, DesktopLoadsAndShowsNothing) {
  set_ads(nullptr);  // the platform's own
  EXPECT_FALSE(ads().shows_ads());
  enter(1);
  run(50);
  EXPECT_EQ(r.first<ad_control>()->showad, 1) << "the request waits; nothing takes it";
  EXPECT_TRUE(ad_sdk.calls.empty());
}

}  // namespace
}  // namespace hp::test
