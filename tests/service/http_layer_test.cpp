// The runtime layers under the client: HTTP (scripted and over a real
// loopback socket), text files and the platform queries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/textfile.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#include "service/loopback_server.h"

namespace tarvex::test {
namespace {

// Exercises HTTP delivery through an entity that records every reply and image notice it receives.
// A fixture test first picks a transport, either a scripted one answered by hand or curl against a
// loopback server, then makes requests for probes living in the fixture's scene. Answers reach a
// probe only while a frame runs, so tests call run_frame or settle before looking at what was
// recorded. The last tests need no fixture and cover the implicitly made Http, text files and the
// platform queries.
struct Probe : hp::Entity {
  std::vector<hp::HttpReply> replies;
  std::vector<std::pair<hp::SpriteId, bool>> images;
  std::string post_on_reply;  // a URL to post from inside the handler
  int posts_on_reply = 1;
  void on_http(const hp::HttpReply& r) override {
    replies.push_back(r);
    // Posts through hp::http() rather than the fixture's pointer; the two are the same object
    // because an explicitly made Http takes over as the current one. An empty URL turns this off
    // whatever posts_on_reply says.
    for (int i = 0; i < posts_on_reply && !post_on_reply.empty(); ++i) hp::http().post(ref(), post_on_reply, "");
  }
  void on_image_loaded(hp::SpriteId s, bool ok) override { images.emplace_back(s, ok); }
};

class HttpLayer : public ::testing::Test {
 protected:
  // Leaves http null: each test must call use_scripted or use_curl, or assign http itself, before
  // it makes a request or calls settle.
  void SetUp() override {
    rt.debug().set_echo(false);
    rt.kinds().add<Probe>("probe");
    rt.start_scene(hp::SceneDef{});
  }
  void use_scripted() {
    auto t = std::make_unique<hp::ScriptedTransport>();
    // The raw pointer has to be taken before the move. Http owns the transport from then on, so
    // wire is valid only as long as this http is.
    wire = t.get();
    http = std::make_unique<hp::Http>(rt, std::move(t));
  }
  void use_curl(hp::HttpSettings s = {}) { http = std::make_unique<hp::Http>(rt, hp::make_curl_transport(s)); }
  // Run frames until nothing is in flight; the loopback server answers at once.
  void settle() {
    // The ten-second limit turns a lost reply into a test failure instead of a hang; the steady
    // clock keeps it unaffected by changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (http->in_flight() > 0 && std::chrono::steady_clock::now() < until) {
      rt.run_frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT returns from settle only, not from the calling test, so callers still check
    // the number of replies before they index them.
    ASSERT_EQ(http->in_flight(), 0);
  }
  // Goes through a temporary file because save_png writes to a path; the process id in its name
  // keeps test processes running side by side apart. The default sides differ, 2 by 3, so that a
  // swapped width and height would show.
  std::string png_bytes(int w = 2, int h = 3) {
    hp::Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<std::size_t>(w) * h, 0xff0000ffu);
    auto p = std::filesystem::temp_directory_path() / ("probe-" + std::to_string(::getpid()) + ".png");
    EXPECT_TRUE(hp::save_png(p.string(), img));
    std::string bytes;
    hp::read_file(p.string(), bytes);
    std::filesystem::remove(p);
    return bytes;
  }

  // Declared before http and therefore destroyed after it, since the Http is built on this
  // runtime.
  hp::Runtime rt;
  hp::ScriptedTransport* wire = nullptr;
  std::unique_ptr<hp::Http> http;
};

TEST_F(HttpLayer, ScriptedRepliesArriveInALaterFrameAtTheirTarget) {
  use_scripted();
  Probe* a = rt.create<Probe>(0, 0);
  Probe* b = rt.create<Probe>(0, 0);
  http->post(a->ref(), "http://x/one", "k=v");
  http->post(b->ref(), "http://x/two", "");
  EXPECT_EQ(http->in_flight(), 2);
  ASSERT_EQ(wire->sent().size(), 2u);
  EXPECT_EQ(wire->sent()[0].request.body, "k=v");

  // Answered in the opposite order to the posts, so each reply must find its probe by request and
  // not by position. Nothing is delivered until the frame runs, which the next check confirms.
  wire->reply("two", "second");
  wire->fail("one");
  EXPECT_TRUE(a->replies.empty());
  rt.run_frame();
  ASSERT_EQ(b->replies.size(), 1u);
  EXPECT_EQ(b->replies[0].url, "http://x/two");
  EXPECT_EQ(b->replies[0].text, "second");
  ASSERT_EQ(a->replies.size(), 1u);
  EXPECT_EQ(a->replies[0].text, "");
  EXPECT_FALSE(a->replies[0].ok);
  EXPECT_EQ(http->in_flight(), 0);
}

TEST_F(HttpLayer, AReplyForADestroyedTargetIsLost) {
  use_scripted();
  Probe* a = rt.create<Probe>(0, 0);
  http->post(a->ref(), "http://x/a", "");
  a->destroy();
  rt.run_frame();
  Probe* b = rt.create<Probe>(0, 0);  // may reuse a's slot
  // The reply is addressed to the destroyed entity's ref. Even if b sits in the same slot it must
  // not receive it, yet the request still has to leave the in-flight count.
  wire->reply("a", "late");
  rt.run_frame();
  EXPECT_TRUE(b->replies.empty());
  EXPECT_EQ(http->in_flight(), 0);
}

TEST_F(HttpLayer, APostFromInsideAHandlerIsDeliveredInALaterFrame) {
  use_scripted();
  Probe* a = rt.create<Probe>(0, 0);
  a->post_on_reply = "http://x/next";
  http->post(a->ref(), "http://x/first", "");
  wire->reply("first", "1");
  rt.run_frame();
  EXPECT_EQ(a->replies.size(), 1u);
  // The first request is finished and the one posted by the handler is open, hence one and not
  // zero or two.
  EXPECT_EQ(http->in_flight(), 1);
  // Without this the handler would answer the second reply with yet another post.
  a->post_on_reply.clear();
  wire->reply("next", "2");
  rt.run_frame();
  ASSERT_EQ(a->replies.size(), 2u);
  EXPECT_EQ(a->replies[1].url, "http://x/next");
}

TEST_F(HttpLayer, RealPostsGoOutAsFormsAndComeBackWithTheirURL) {
  LoopbackServer server([](const SeenRequest& r) {
    if (r.path == "/fail") return Answer{500, "oops"};
    return Answer{200, "reply to " + r.body};
  });
  use_curl();
  Probe* a = rt.create<Probe>(0, 0);
  // The body is already encoded and must pass through untouched: the server has to see a%26b,
  // neither decoded nor encoded a second time.
  http->post(a->ref(), server.url("api/x.php?table=1&y=2"), "token=t_1&user=a%26b");
  http->post(a->ref(), server.url("fail"), "");
  settle();
  ASSERT_EQ(a->replies.size(), 2u);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_NE(s.headers.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  }
  // The two transfers may finish in either order, so replies are told apart by URL, not by index.
  for (auto& r : a->replies) {
    if (r.url == server.url("fail")) {
      // The status is not the client's business: the text arrives as it is.
      EXPECT_EQ(r.text, "oops");
      EXPECT_EQ(r.status, 500);
    } else {
      EXPECT_EQ(r.url, server.url("api/x.php?table=1&y=2"));
      EXPECT_EQ(r.text, "reply to token=t_1&user=a%26b");
      EXPECT_TRUE(r.ok);
    }
  }
}

TEST_F(HttpLayer, FailedTransfersDeliverTheEmptyText) {
  LoopbackServer big([](const SeenRequest&) { return Answer{200, std::string(5000, 'x')}; });
  LoopbackServer silent([](const SeenRequest&) { return Answer{200, "", true}; });
  hp::HttpSettings s;
  // Each limit is aimed at one server: 5000 bytes exceed the 1000 allowed, and 300 ms run out on
  // the silent one long before settle gives up.
  s.max_reply_bytes = 1000;
  s.total_timeout_ms = 300;
  use_curl(s);
  Probe* a = rt.create<Probe>(0, 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/x";
  http->post(a->ref(), refused, "");
  http->post(a->ref(), big.url("big"), "");
  http->post(a->ref(), silent.url("slow"), "");
  // An unsupported scheme must also come back as a failed reply; were it dropped, the count below
  // would be three.
  http->post(a->ref(), "ftp://127.0.0.1/x", "");
  settle();
  ASSERT_EQ(a->replies.size(), 4u);
  for (auto& r : a->replies) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(r.ok);
  }
}

// libcurl is opened at run time: a machine without it fails every request
// as a transfer without an answer and says once, on the debug channel, what
// could not be loaded; a later name in the list is used when an earlier one
// is missing.
TEST_F(HttpLayer, WithoutLibcurlRequestsFailAndSayWhy) {
  // The list holds only a name that cannot load, so an installed libcurl is not picked up instead.
  http = std::make_unique<hp::Http>(rt, hp::make_curl_transport({}, {"libhookpop-no-such-curl.so.4"}));
  Probe* a = rt.create<Probe>(0, 0);
  http->post(a->ref(), "http://127.0.0.1:1/one", "k=v");
  // A second request of another kind shows that posts and image loads share the single message.
  http->load_image(a->ref(), "http://127.0.0.1:1/face.png");
  settle();
  ASSERT_EQ(a->replies.size(), 1u);
  EXPECT_FALSE(a->replies[0].ok);
  EXPECT_EQ(a->replies[0].text, "");
  ASSERT_EQ(a->images.size(), 1u);
  EXPECT_FALSE(a->images[0].second);
  std::vector<std::string> said;
  for (const std::string& line : rt.debug().log())
    if (line.find("libcurl") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 1u) << "told once, not once a request";
  EXPECT_NE(said[0].find("no network requests: cannot load libcurl"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("libhookpop-no-such-curl.so.4"), std::string::npos) << said[0];
}

TEST_F(HttpLayer, TheFirstLibcurlThatLoadsIsUsed) {
  LoopbackServer server([](const SeenRequest&) { return Answer{200, "here"}; });
  std::vector<std::string> names{"libhookpop-no-such-curl.so.4"};
  for (const std::string& n : hp::default_curl_libraries()) names.push_back(n);
  http = std::make_unique<hp::Http>(rt, hp::make_curl_transport({}, names));
  Probe* a = rt.create<Probe>(0, 0);
  http->post(a->ref(), server.url("x"), "");
  settle();
  ASSERT_EQ(a->replies.size(), 1u);
  EXPECT_TRUE(a->replies[0].ok);
  EXPECT_EQ(a->replies[0].text, "here");
  // A missing earlier name must stay unreported once a later one has loaded.
  for (const std::string& line : rt.debug().log()) EXPECT_EQ(line.find("libcurl"), std::string::npos) << line;
}

// The reply cap at its edge: a reply of exactly the cap arrives, one byte
// more fails as a whole (and so reaches the client as the server error).
TEST_F(HttpLayer, AReplyOfTheCapArrivesOneByteMoreFails) {
  LoopbackServer server([](const SeenRequest& r) {
    return Answer{200, std::string(r.path == "/at" ? 1000 : 1001, 'x')};
  });
  hp::HttpSettings s;
  s.max_reply_bytes = 1000;
  use_curl(s);
  Probe* a = rt.create<Probe>(0, 0);
  http->post(a->ref(), server.url("at"), "");
  http->post(a->ref(), server.url("over"), "");
  settle();
  ASSERT_EQ(a->replies.size(), 2u);
  for (auto& r : a->replies) {
    const bool at = r.url == server.url("at");
    EXPECT_EQ(r.ok, at) << r.url;
    // An oversized reply is not cut to its first 1000 bytes; its text is empty.
    EXPECT_EQ(r.text.size(), at ? 1000u : 0u) << r.url;
  }
  // The game's own limits, as the README gives them.
  EXPECT_EQ(hp::HttpSettings{}.max_reply_bytes, 8u << 20);
  EXPECT_EQ(hp::HttpSettings{}.total_timeout_ms, 30000);
}

TEST_F(HttpLayer, ImagesExistOnceLoaded) {
  // Declared before the server because the handler captures it by reference.
  std::string png = png_bytes();
  LoopbackServer server([&](const SeenRequest& r) {
    if (r.path == "/ok.png") return Answer{200, png};
    if (r.path == "/junk.png") return Answer{200, "not an image"};
    // Sends a valid picture with status 404, so only the status can make this load fail. Posts
    // differ: their text is delivered whatever the status.
    return Answer{404, png};
  });
  use_curl();
  Probe* a = rt.create<Probe>(0, 0);
  hp::ImageHandle ok = http->load_image(a->ref(), server.url("ok.png"));
  hp::ImageHandle junk = http->load_image(a->ref(), server.url("junk.png"));
  // The empty ref means nobody is told of the result, which is why a receives two notices for
  // three loads.
  hp::ImageHandle missing = http->load_image({}, server.url("missing.png"));
  EXPECT_FALSE(http->image_exists(ok));
  settle();
  EXPECT_EQ(server.seen().at(0).method, "GET");
  EXPECT_TRUE(http->image_exists(ok));
  EXPECT_EQ(rt.sprites().get(http->image_sprite(ok)).width, 2);
  EXPECT_FALSE(http->image_exists(junk));
  EXPECT_FALSE(http->image_exists(missing));
  // Handles that were never given out must answer false, whether negative or past the end.
  EXPECT_FALSE(http->image_exists(-1));
  EXPECT_FALSE(http->image_exists(99));
  ASSERT_EQ(a->images.size(), 2u);
}

// One URL, one download and one decoded copy for the run: a title visit
// that asks for the default picture again gets the same handle.
TEST_F(HttpLayer, ImagesAreKeptByUrlAndFetchedOnce) {
  use_scripted();
  Probe* a = rt.create<Probe>(0, 0);
  Probe* b = rt.create<Probe>(0, 0);
  hp::ImageHandle first = http->load_image(a->ref(), "http://x/defaultAvatar.png");
  EXPECT_EQ(http->load_image(b->ref(), "http://x/defaultAvatar.png"), first);  // on its way: not asked again
  EXPECT_EQ(wire->take().size(), 1u);
  ASSERT_TRUE(wire->reply("defaultAvatar.png", png_bytes()));
  settle();
  EXPECT_TRUE(http->image_exists(first));
  EXPECT_EQ(a->images.size(), 1u);
  EXPECT_EQ(b->images.size(), 1u);  // both told
  for (int visit = 0; visit < 5; ++visit) EXPECT_EQ(http->load_image(a->ref(), "http://x/defaultAvatar.png"), first);
  EXPECT_TRUE(wire->take().empty());
  // Six pixels of four bytes make 24, counted once although two probes asked for the picture.
  EXPECT_EQ(http->image_bytes(), 2 * 3 * 4);
  // Answers from the held copy also wait for a frame: one notice from the download plus five from
  // the visits gives six.
  rt.run_frame();
  EXPECT_EQ(a->images.size(), 6u);  // each ask is answered, from what is held
  // A failed one is fetched again when asked again.
  hp::ImageHandle missing = http->load_image({}, "http://x/missing.png");
  ASSERT_TRUE(wire->reply("missing.png", "", 404));
  settle();
  EXPECT_EQ(http->load_image({}, "http://x/missing.png"), missing);
  // Counts the first attempt and the repeat, both made since the previous take. The handle stays
  // the same across the failure.
  EXPECT_EQ(wire->take().size(), 2u);
}

// Past the cap the pictures used least recently are freed.
TEST_F(HttpLayer, ImageMemoryIsCapped) {
  use_scripted();
  const std::string big = png_bytes(2048, 2048);  // 16 MiB decoded
  std::vector<hp::ImageHandle> handles;
  for (int i = 0; i < 8; ++i) {
    std::string url = "http://x/big" + std::to_string(i) + ".png";
    handles.push_back(http->load_image({}, url));
    ASSERT_TRUE(wire->reply(url, big));
    settle();
    // This check itself counts as a use. It keeps handles[0] recent while handles[1], untouched
    // since its load, becomes the oldest.
    EXPECT_TRUE(http->image_exists(handles[0])) << i;  // in use all along: kept
  }
  EXPECT_LE(http->image_bytes(), hp::max_url_image_bytes);
  EXPECT_TRUE(http->image_exists(handles.back()));
  EXPECT_FALSE(http->image_exists(handles[1]));  // the least recently used went first
}

TEST_F(HttpLayer, RequestsAreDrivenWhenMadeAndOncePerBatchOfReplies) {
  use_scripted();
  Probe* a = rt.create<Probe>(0, 0);
  // Made outside reply handling: each goes out at once.
  http->post(a->ref(), "http://x/one", "");
  http->post(a->ref(), "http://x/two", "");
  EXPECT_EQ(wire->drives(), 2);
  // Two replies whose handlers post three requests each: one drive after the batch.
  a->post_on_reply = "http://x/next";
  a->posts_on_reply = 3;
  ASSERT_TRUE(wire->reply("one", "1"));
  ASSERT_TRUE(wire->reply("two", "2"));
  rt.run_frame();
  EXPECT_EQ(a->replies.size(), 2u);
  // Two original posts plus three from each of the two handlers make eight.
  EXPECT_EQ(wire->sent().size(), 8u);
  // Two drives came from the posts made directly; the six posts made by handlers share the third.
  EXPECT_EQ(wire->drives(), 3);
  // A frame without replies drives nothing.
  a->post_on_reply.clear();
  rt.run_frame();
  EXPECT_EQ(wire->drives(), 3);
}

TEST_F(HttpLayer, ImageSizeIsReadFromTheHeader) {
  int w = 0, h = 0;
  ASSERT_TRUE(hp::image_header_size(png_bytes(), w, h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(2, 3));
  // A JPEG: start of image, an APP0 segment, then the baseline frame header.
  const std::string jpeg(
      "\xFF\xD8\xFF\xE0\x00\x04"
      "ab\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58\x03",
      19);
  // The explicit length 19 is needed because the bytes contain zeros, which would end a plain
  // literal early. A JPEG frame header stores the height before the width, so the pair must come
  // back swapped from file order.
  ASSERT_TRUE(hp::image_header_size(jpeg, w, h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(600, 300));
  // Twenty bytes of a PNG stop just before the height field, so a width alone must not be enough.
  for (const std::string& bad : {std::string("not an image"), png_bytes().substr(0, 20), jpeg.substr(0, 10),
                                 std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::string("GIF89a\x01\x00\x01\x00")})
    EXPECT_FALSE(hp::image_header_size(bad, w, h));
}

TEST_F(HttpLayer, HugeImagesAreRefusedFromTheirHeader) {
  use_scripted();
  // A small PNG whose header claims another size.
  auto claiming = [&](std::uint32_t w, std::uint32_t h) {
    std::string b = png_bytes();
    // PNG keeps the width at byte 16 and the height at byte 20, highest byte first. For 24000,
    // which is 0x5DC0, the four bytes become 00 00 5D C0.
    for (int i = 0; i < 4; ++i) {
      b[16 + i] = static_cast<char>(w >> (24 - 8 * i));
      b[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    return b;
  };
  // The sizes are a huge square, one pixel past the side limit, one column more than the 2048 by
  // 2048 picture accepted in the memory test, and a width that would turn negative in a signed
  // 32-bit integer.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {24000, 24000}, {hp::max_url_image_side + 1, 1}, {2049, 2048}, {0x80000000u, 1}};
  Probe* a = rt.create<Probe>(0, 0);
  std::vector<hp::ImageHandle> handles;
  for (auto [w, h] : sizes) {
    std::string url = "http://x/" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    handles.push_back(http->load_image(a->ref(), url));
    ASSERT_TRUE(wire->reply(url, claiming(w, h)));
  }
  rt.run_frame();
  // Refused in the frame that got the bytes, without decoding them.
  ASSERT_EQ(a->images.size(), std::size(sizes));
  for (auto& [sprite, ok] : a->images) EXPECT_FALSE(ok);
  for (hp::ImageHandle h : handles) EXPECT_FALSE(http->image_exists(h));
  EXPECT_EQ(http->in_flight(), 0);
}

TEST_F(HttpLayer, FinishSendsWhatIsStillOpen) {
  LoopbackServer server([](const SeenRequest&) { return Answer{200, "bye"}; });
  use_curl();
  Probe* a = rt.create<Probe>(0, 0);
  http->post(a->ref(), server.url("logout"), "token=t");
  // No frame runs here, so finish alone must get the request out. The answer is used up without
  // reaching the probe.
  http->finish(5000);
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(http->in_flight(), 0);
  EXPECT_TRUE(a->replies.empty());
}

TEST(HttpImplicit, MadeOnFirstUseForEachRuntime) {
  auto first = std::make_unique<hp::Runtime>();
  hp::Http& a = hp::http();
  EXPECT_EQ(&a.runtime(), first.get());
  EXPECT_EQ(&hp::http(), &a);
  // The first runtime is gone before the second is built; hp::http() must then return an Http
  // bound to the second, not the one it made earlier.
  first.reset();
  hp::Runtime second;
  hp::Http& b = hp::http();
  EXPECT_EQ(&b.runtime(), &second);
  EXPECT_TRUE(b.runtime_alive());
  // One made explicitly takes over.
  hp::Http mine(second, std::make_unique<hp::ScriptedTransport>());
  EXPECT_EQ(&hp::http(), &mine);
}

TEST(TextFiles, WriteAppendReadLines) {
  auto p = (std::filesystem::temp_directory_path() / ("text-" + std::to_string(::getpid()) + ".txt")).string();
  // Opening a missing file for reading gives null and, as the next check shows, does not create
  // it.
  EXPECT_EQ(hp::TextFile::open(p, hp::TextFile::Mode::read), nullptr);
  EXPECT_FALSE(hp::text_file_exists(p));
  {
    auto f = hp::TextFile::open(p, hp::TextFile::Mode::write);
    ASSERT_NE(f, nullptr);
    f->write_string("one");
    f->write_line_end();
    f->write_string("two");
    EXPECT_TRUE(f->close());
  }
  // "two" was left without a line end, so this completes that same line with a carriage return and
  // a line end. The reader must strip both, or "two" would come back with a trailing character.
  EXPECT_TRUE(hp::text_file_append_line(p, "\r"));
  // The temporary stream closes at the end of this statement, so its text is in the file before
  // the reader opens it. "last" has no line end and must still be returned as a line.
  std::ofstream(p, std::ios::app) << "dos\r\nlast";
  auto f = hp::TextFile::open(p, hp::TextFile::Mode::read);
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  while (!f->eof()) lines.push_back(f->read_line());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "dos", "last"}));
  // Reading past the end gives the empty text, so only eof tells it apart from a blank line.
  EXPECT_EQ(f->read_line(), "");
  EXPECT_TRUE(hp::text_file_delete(p));
  EXPECT_FALSE(hp::text_file_exists(p));
}

TEST(Platform, NetworkOverrideAndOperatingSystem) {
  hp::set_network_override(false);
  EXPECT_FALSE(hp::network_connected());
  hp::set_network_override(true);
  EXPECT_TRUE(hp::network_connected());
  // The override is global to the process and has to be lifted for later tests. The connection is
  // not queried afterwards, as the answer would depend on the machine.
  hp::set_network_override(std::nullopt);
  EXPECT_FALSE(hp::os_is_android());
}

}  // namespace
}  // namespace tarvex::test
