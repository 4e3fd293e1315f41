// HTTP in the browser: each request goes out through the browser's fetch and
// its outcome is kept until the next poll, so replies still arrive as events
// at the start of a frame. The page's own origin answers, so no cross-origin
// set-up is needed.
#include <emscripten/fetch.h>

#include <cstring>
#include <memory>

#include "web_backend.h"

namespace hp {

namespace {

struct Shared {
  std::vector<HttpResult> done;
  int active = 0;
  bool alive = true;  // false once the transport is gone: late answers are dropped
  std::size_t max_reply_bytes = 0;
};

struct Transfer {
  std::shared_ptr<Shared> shared;
  std::uint64_t id = 0;
  std::string body;
};

void finished(emscripten_fetch_t* f) {
  std::unique_ptr<Transfer> t(static_cast<Transfer*>(f->userData));
  Shared& s = *t->shared;
  --s.active;
  if (s.alive) {
    HttpResult r;
    r.id = t->id;
    r.status = f->status;
    // A transfer that got no answer has status 0; an answer of any status counts.
    r.ok = f->status != 0 && static_cast<std::size_t>(f->numBytes) <= s.max_reply_bytes;
    if (r.ok) r.body.assign(f->data, static_cast<std::size_t>(f->numBytes));
    s.done.push_back(std::move(r));
  }
  emscripten_fetch_close(f);
}

class FetchTransport : public HttpTransport {
 public:
  explicit FetchTransport(const HttpSettings& s) : settings_(s), shared_(std::make_shared<Shared>()) {
    shared_->max_reply_bytes = s.max_reply_bytes;
  }
  ~FetchTransport() override { shared_->alive = false; }

  void start(std::uint64_t id, const HttpRequest& req) override {
    auto t = std::make_unique<Transfer>();
    t->shared = shared_;
    t->id = id;
    t->body = req.body;
    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    const bool post = req.method == HttpRequest::Method::post;
    std::strcpy(attr.requestMethod, post ? "POST" : "GET");
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    static const char* const form_headers[] = {"Content-Type", "application/x-www-form-urlencoded", nullptr};
    if (post) {
      attr.requestHeaders = form_headers;
      attr.requestData = t->body.data();
      attr.requestDataSize = t->body.size();
    }
    attr.timeoutMSecs = static_cast<unsigned long>(settings_.total_timeout_ms);
    attr.onsuccess = finished;
    attr.onerror = finished;
    attr.userData = t.get();
    ++shared_->active;
    if (emscripten_fetch(&attr, req.url.c_str())) {
      t.release();  // the callback owns it now
    } else {
      --shared_->active;
      shared_->done.push_back(HttpResult{id, false, 0, {}});
    }
  }
  void poll(std::vector<HttpResult>& done) override {
    for (auto& r : shared_->done) done.push_back(std::move(r));
    shared_->done.clear();
  }
  // The page cannot wait for the network: what has come back is all there is.
  void drain(int, std::vector<HttpResult>& done) override { poll(done); }
  int active() const override { return shared_->active + static_cast<int>(shared_->done.size()); }

 private:
  HttpSettings settings_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<HttpTransport> make_fetch_transport(const HttpSettings& settings) {
  return std::make_unique<FetchTransport>(settings);
}

std::unique_ptr<HttpTransport> make_default_transport() { return make_fetch_transport(); }

}  // namespace hp
