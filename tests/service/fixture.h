// The client on a scripted transport: every request it makes is recorded, and
// a test answers them one by one, as a canned reply per request.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/sprites.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#include "service/agent.h"
#include "service/settings.h"
#include "service/state.h"
#include "service/tarvex.h"

namespace tarvex::test {

inline const std::string token = "t_0123456789abc";
inline const std::string base = "http://svc.test/api/";
inline const std::string avatars = "http://svc.test/av/";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A body split back into its pairs, still encoded, for pair-by-pair diffs.
inline Pairs split_body(const std::string& body) {
  Pairs out;
  if (body.empty()) return out;
  std::size_t b = 0;
  for (;;) {
    std::size_t e = body.find('&', b);
    std::string item = body.substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::size_t eq = item.find('=');
    out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

struct Expected {
  std::string url;  // the full URL as it must go out
  Pairs body;       // encoded as on the wire
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.debug().set_echo(false);
    rt.service_random().set_fixed_seed(7);
    register_service_kinds(rt.kinds());
    dir = std::filesystem::temp_directory_path() /
          ("tarvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    rt.set_data_dir(dir.string());
    auto t = std::make_unique<hp::ScriptedTransport>();
    wire = t.get();
    http = std::make_unique<hp::Http>(rt, std::move(t));
    hp::set_network_override(true);
    reset_state();
    reset_settings();
    set_service_url(base);
    set_avatar_url(avatars);
    hp::SceneDef s;
    s.name = "test";
    rt.start_scene(s);
  }

  void TearDown() override {
    hp::set_network_override(std::nullopt);
    reset_settings();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void touch(const std::string& name) const {
    std::FILE* f = std::fopen(path(name).c_str(), "w");
    std::fclose(f);
  }

  // Start the client afresh (requests of an earlier start stay unanswered);
  // the default avatar's load and the version check go out.
  void start() {
    wire->drop_unanswered();
    ASSERT_EQ(Tarvex_Init(token, kind_of_agent()).number(), 1);
    posts();
  }
  static int kind_of_agent() { return hp::kind_of<TarvexObject>(); }

  // Start and walk the chain with a service that has no tables.
  void make_ready() {
    start();
    reply("api_check_version.php", "3.5.1");
    reply("api_get_scoreboard_amount.php", "0");
    reply("api_get_achievements.php", "0");
    reply("api_get_ini.php", "0");
    reply("api_get_stats.php", "0");
    ASSERT_EQ(Tarvex_Status().number(), 0);
    posts();
    rt.debug().clear();
  }

  // Answer the oldest open request to url_part and run the frame that delivers it.
  void reply(const std::string& url_part, const std::string& text) {
    ASSERT_TRUE(wire->reply(url_part, text)) << "no open request to " << url_part;
    rt.run_frame();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) rt.run_frame();
  }

  // The posts since the last call (image loads left out).
  std::vector<hp::HttpRequest> posts() {
    std::vector<hp::HttpRequest> out;
    for (auto& r : wire->take())
      if (r.method == hp::HttpRequest::Method::post) out.push_back(r);
    return out;
  }

  void expect_posts(const std::vector<Expected>& want) {
    auto got = posts();
    ASSERT_EQ(got.size(), want.size()) << describe(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].url, want[i].url) << "request " << i;
      EXPECT_EQ(split_body(got[i].body), want[i].body) << "request " << i << " to " << got[i].url;
    }
  }
  void expect_no_posts() { expect_posts({}); }

  static std::string describe(const std::vector<hp::HttpRequest>& rs) {
    std::string s = "requests:";
    for (auto& r : rs) s += "\n  " + r.url + "  " + r.body;
    return s;
  }

  // Log in through the routine and a success reply; the follow-up requests
  // (achievements, profile) stay open and the posts are taken.
  void log_in(const std::string& name, const std::string& checksum) {
    Tarvex_Account_Login(name, "pw");
    reply("api_account_login.php", name + "|||" + checksum);
    ASSERT_EQ(Tarvex_Account_Username(), Value(lower(name)));
    posts();
  }

  // PNG bytes of a w x h picture.
  std::string png(int w, int h) const {
    hp::Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<std::size_t>(w) * h, 0xff00ff00u);
    std::string p = path("probe.png");
    EXPECT_TRUE(hp::save_png(p, img));
    std::string bytes;
    hp::read_file(p, bytes);
    std::filesystem::remove(p);
    return bytes;
  }

  // A local file whole, and writing one.
  std::string read(const std::string& name) const {
    std::string text;
    hp::read_file(path(name), text);
    return text;
  }
  void write(const std::string& name, const std::string& text) const { hp::write_file_atomic(path(name), text); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  const std::vector<std::string>& log() { return rt.debug().log(); }
  int count_message(const std::string& m) {
    int n = 0;
    for (auto& l : log()) n += l == m;
    return n;
  }
  std::pair<int, int> pair() const {
    return {static_cast<int>(Tarvex_Error_System().number()), static_cast<int>(Tarvex_Error_Spec().number())};
  }
  TarvexObject* agent() const { return rt.first<TarvexObject>(); }

  hp::Runtime rt;
  hp::ScriptedTransport* wire = nullptr;
  std::unique_ptr<hp::Http> http;
  std::filesystem::path dir;
};

inline Pairs tok() { return {{"token", token}}; }

}  // namespace tarvex::test
