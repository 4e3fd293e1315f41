// Advertising: the operations the game uses of an advertising SDK, and the
// controller `ad_control`, which keeps an interstitial loaded and shows it
// when another entity has asked for one through `showad`.
#pragma once
#include <string>

#include "runtime/engine/entity.h"

namespace hp {

// Ad-unit identifiers of the build, issued by the advertising network.
extern const char* const interstitial_unit;
extern const char* const banner_unit;

class AdSdk {
 public:
  virtual ~AdSdk() = default;
  // Whether this platform shows advertisements at all; where it does not,
  // only the initialisation and banner removals are called, and do nothing.
  virtual bool shows_ads() const = 0;
  virtual void init(const std::string& interstitial_unit) = 0;
  // "Ready" while an interstitial is loaded and can be shown.
  virtual std::string interstitial_status() = 0;
  virtual void load_interstitial() = 0;
  virtual void show_interstitial() = 0;
  virtual void add_banner(const std::string& banner_unit, int setting, double x, double y) = 0;
  virtual void remove_banner() = 0;
};

// The platform's SDK: on the desktop one that shows nothing.
// The game's SDK, one per game; null for the platform's own.
struct AdsSlot {
  AdSdk* sdk = nullptr;
};
AdSdk& ads();
// Not owned; null goes back to the platform's own.
void set_ads(AdSdk* sdk);

// The banner calls the scenes make: added only where ads are shown, removal
// always passed on.
void add_banner();
void remove_banner();

class ad_control : public Entity {
 public:
  int showad = 0;        // set to 1 by others to ask for an interstitial
  int interLoading = 0;  // a load was asked for and no show has followed yet
  void on_create() override;
  void on_step() override;
  void on_draw() override {}
  void fields(FieldVisitor& v) override {
    v.field("showad", showad);
    v.field("interLoading", interLoading);
  }
};

// Ask the advertising controller for an interstitial; lost when none exists.
void request_interstitial();

}  // namespace hp
