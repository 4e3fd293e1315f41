// An advertising SDK for tests: it shows ads, records every call, and makes a
// requested interstitial "Ready" a number of frames after the load that the
// test sets (never, when negative).
#pragma once
#include <string>
#include <vector>

#include "flow/ads.h"
#include "runtime/engine/runtime.h"

namespace hp::test {

class FakeAds : public AdSdk {
 public:
  long load_frames = 0;  // frames from a load until its interstitial is ready
  std::vector<std::string> calls;

  FakeAds() { set_ads(this); }
  ~FakeAds() override { set_ads(nullptr); }

  bool shows_ads() const override { return true; }
  void init(const std::string& unit) override { calls.push_back("init " + unit); }
  std::string interstitial_status() override {
    return loading_ && load_frames >= 0 && rt().frame() >= loaded_at_ ? "Ready" : "NotReady";
  }
  void load_interstitial() override {
    calls.push_back("load");
    loading_ = true;
    loaded_at_ = rt().frame() + load_frames;
  }
  void show_interstitial() override {
    calls.push_back(interstitial_status() == "Ready" ? "show" : "show-nothing");
    loading_ = false;
  }
  void add_banner(const std::string& unit, int setting, double x, double y) override {
    calls.push_back("banner " + unit + " " + std::to_string(setting) + " " + std::to_string(int(x)) + " " +
                    std::to_string(int(y)));
  }
  void remove_banner() override { calls.push_back("remove-banner"); }

  int count(const std::string& call) const {
    int n = 0;
    for (auto& c : calls) n += c == call;
    return n;
  }

 private:
  bool loading_ = false;
  long loaded_at_ = 0;
};

}  // namespace hp::test
