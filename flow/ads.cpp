#include "ads.h"

#include "runtime/engine/current.h"
#include "runtime/engine/runtime.h"

namespace hp {

const char* const interstitial_unit = "ca-app-pub-0000000000000000/0000000001";
const char* const banner_unit = "ca-app-pub-0000000000000000/0000000002";

namespace {

// Advertisements exist only on phones; the desktop build takes every call and
// drops it.
class DesktopAds : public AdSdk {
 public:
  bool shows_ads() const override { return false; }
  void init(const std::string&) override {}
  std::string interstitial_status() override { return "None"; }
  void load_interstitial() override {}
  void show_interstitial() override {}
  void add_banner(const std::string&, int, double, double) override {}
  void remove_banner() override {}
};

}  // namespace

AdSdk& ads() {
  if (AdSdk* sdk = Current<AdsSlot>::get().sdk) return *sdk;
  thread_local DesktopAds desktop;
  return desktop;
}
void set_ads(AdSdk* sdk) { Current<AdsSlot>::get().sdk = sdk; }

void add_banner() {
  if (ads().shows_ads()) ads().add_banner(banner_unit, 1, 0, 0);
}

void remove_banner() { ads().remove_banner(); }

void request_interstitial() {
  if (ad_control* a = rt().first<ad_control>()) a->showad = 1;
}

void ad_control::on_create() {
  // One controller for the whole run: it carries a loaded interstitial from
  // scene to scene and initialises the SDK once. The copies that later scenes
  // place step aside.
  for (ad_control* other : rt().all<ad_control>()) {
    if (other != this && other->alive()) {
      destroy();
      return;
    }
  }
  persistent = true;
  ads().init(interstitial_unit);
  showad = 0;
  interLoading = 0;
}

void ad_control::on_step() {
  AdSdk& sdk = ads();
  if (!sdk.shows_ads()) return;
  if (sdk.interstitial_status() != "Ready" && interLoading == 0) {
    sdk.load_interstitial();
    interLoading = 1;
  } else if (showad == 1) {
    sdk.show_interstitial();
    interLoading = 0;
    showad = 0;
  }
}

}  // namespace hp
