// HTTP for the frame loop: posts and image loads go out at once and their
// outcome comes back, one event per request, from a poller at the start of a
// later frame. Nothing here ever blocks a frame on the network. The transport
// behind it is libcurl's multi interface, or a scripted one in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/engine/entity.h"

namespace hp {

class Runtime;

// What a target entity's on_http receives.
struct HttpReply {
  std::string url;   // the request URL exactly as posted
  std::string text;  // the reply body; empty when the transfer failed
  long status = 0;   // the HTTP status, 0 when no answer came
  bool ok = false;   // an answer came (whatever its status)
};

struct HttpRequest {
  enum class Method { post, get };
  Method method = Method::post;
  std::string url;
  std::string body;  // form body of a post
};

struct HttpResult {
  std::uint64_t id = 0;
  bool ok = false;
  long status = 0;
  std::string body;
};

struct HttpSettings {
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 30000;
  // A longer reply fails as a whole: a misbehaving server cannot fill memory.
  std::size_t max_reply_bytes = 8u << 20;
  // Drive the transfers as soon as a request is made, so that it is on the
  // wire this frame and its reply can be delivered at the next one; without
  // it a request waits for the next frame's poll to go out.
  bool drive_when_started = true;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual void start(std::uint64_t id, const HttpRequest& req) = 0;
  // Append the transfers finished since the last call; never blocks.
  virtual void poll(std::vector<HttpResult>& done) = 0;
  // Drive the open transfers until all have finished or the time is up.
  virtual void drain(int timeout_ms, std::vector<HttpResult>& done) = 0;
  // Move the open transfers on as far as they go without waiting (requests
  // just started go out); never blocks.
  virtual void drive() {}
  virtual int active() const = 0;
  // Why every request fails (no HTTP library on this machine); empty while
  // requests can go out.
  virtual std::string problem() const { return {}; }
};

// libcurl is opened with the first request, so a run that makes none never
// loads it; a machine without it fails each request and says why.
std::unique_ptr<HttpTransport> make_curl_transport(const HttpSettings& settings = {});
// The libcurl names tried in order: Debian's OpenSSL build, then its GnuTLS one.
const std::vector<std::string>& default_curl_libraries();
// The same on the first of `libraries` that loads (opened now).
std::unique_ptr<HttpTransport> make_curl_transport(const HttpSettings& settings,
                                                   const std::vector<std::string>& libraries);
// What an Http without a transport of its own uses: curl on the desktop, the
// browser's fetch in the browser build.
std::unique_ptr<HttpTransport> make_default_transport();

// Records every request and answers only when a test says so.
class ScriptedTransport : public HttpTransport {
 public:
  struct Sent {
    std::uint64_t id;
    HttpRequest request;
    bool answered = false;
  };
  void start(std::uint64_t id, const HttpRequest& req) override;
  void poll(std::vector<HttpResult>& done) override;
  void drain(int timeout_ms, std::vector<HttpResult>& done) override;
  int active() const override;
  void drive() override { ++drives_; }

  const std::vector<Sent>& sent() const { return sent_; }
  // How often the layer drove the transfers.
  int drives() const { return drives_; }
  // The requests started since the last call.
  std::vector<HttpRequest> take();
  // Answer the oldest unanswered request whose URL contains url_part; the
  // answer is delivered at the next frame. False when none waits.
  bool reply(const std::string& url_part, const std::string& text, long status = 200);
  // As a transfer that got no answer at all.
  bool fail(const std::string& url_part);
  int unanswered() const;
  // Requests still open are never answered (a test that starts over).
  void drop_unanswered();
  // What drain() does at program end: answer every waiting request with this.
  void set_drain_reply(std::string text) { drain_reply_ = std::move(text); }

 private:
  bool answer(const std::string& url_part, bool ok, long status, const std::string& text);
  std::vector<Sent> sent_;
  std::size_t taken_ = 0;
  std::deque<HttpResult> ready_;
  std::string drain_reply_;
  int drives_ = 0;
};

// An image loaded from a URL; it exists once its bytes arrived and decoded.
// Handles start at 1: 0 is never an image.
using ImageHandle = int;
// Larger pictures from a URL are refused from their header, before any
// decoding: a small file can claim a size that would take gigabytes.
constexpr int max_url_image_side = 4096;
constexpr long long max_url_image_pixels = 2048LL * 2048;
// Decoded URL images are kept once per URL for the run; past this many bytes
// of pixels the ones used least recently are freed (a handle of a freed one
// reads as not loaded, and loading its URL again fetches it again).
constexpr long long max_url_image_bytes = 96LL << 20;

class Http {
 public:
  // Registers its poller with rt; curl when no transport is given. The
  // newest Http is the one http() answers.
  explicit Http(Runtime& rt, std::unique_ptr<HttpTransport> transport = nullptr);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // target's on_http gets the reply; a target gone by then loses it.
  void post(EntityRef target, const std::string& url, const std::string& body);
  // target (may be none) gets on_image_loaded when the image is in or failed.
  // The bytes are decoded off the frame thread; the image is delivered at the
  // start of a frame after its decoding has finished. One URL has one handle
  // for the run: asked again, it is not fetched again while it is loaded or
  // on its way (a failed or freed one is fetched anew).
  ImageHandle load_image(EntityRef target, const std::string& url);
  // Bytes of decoded URL images held now.
  long long image_bytes() const;
  bool image_exists(ImageHandle h) const;
  SpriteId image_sprite(ImageHandle h) const;

  // Requests whose event has not been delivered yet (images being decoded too).
  int in_flight() const;
  // At program end: send what is still open, without events.
  void finish(int timeout_ms);

  HttpTransport& transport();
  void set_transport(std::unique_ptr<HttpTransport> t);
  // False once the runtime it was made for has gone.
  bool runtime_alive() const;
  Runtime& runtime() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The newest Http made for the current runtime. When none was made, one on
// curl is made for it on first use (the game needs nothing more); tests make
// their own with a scripted transport.
Http& http();
bool has_http();

// A game's HTTP client: the newest Http made for it, or the one http() made
// when none was.
struct HttpSlot {
  Http* current = nullptr;
  std::unique_ptr<Http> implicit;
};

}  // namespace hp
