// The desktop's HTTP transport: libcurl's multi interface, driven from the
// frame loop without threads. The library is opened with the first request.
#include <chrono>
#include <stdexcept>
#include <unordered_map>

#include "curl_library.h"
#include "http.h"

namespace hp {

namespace {

class CurlTransport : public HttpTransport {
 public:
  // Given a table or a problem, the transport counts as opened and open() will not look for the
  // default library. With neither, the first request opens it. The test reads the members because
  // the parameters have been moved from by then.
  CurlTransport(const HttpSettings& s, std::shared_ptr<const CurlApi> api, std::string problem)
      : settings_(s), api_(std::move(api)), problem_(std::move(problem)), opened_(api_ || !problem_.empty()) {}

  // Each easy handle leaves the multi handle before it is cleaned up, and the multi handle goes
  // last. The Transfer objects are destroyed after this body, so header lists outlive the handles
  // that refer to them.
  ~CurlTransport() override {
    if (!multi_) return;
    for (auto& [easy, t] : transfers_) {
      api_->multi_remove_handle(multi_, easy);
      api_->easy_cleanup(easy);
    }
    api_->multi_cleanup(multi_);
  }

  void start(std::uint64_t id, const HttpRequest& req) override {
    if (!open()) {
      // No libcurl: each request fails as a transfer without an answer.
      failed_.push_back({id, false, 0, {}});
      return;
    }
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->limit = settings_.max_reply_bytes;
    t->api = api_.get();
    // From here until the transfer enters the map, each early return must report a failed result,
    // or the caller would wait for this id forever.
    CURL* easy = api_->easy_init();
    if (!easy) {
      failed_.push_back({id, false, 0, {}});
      return;
    }
    api_->easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    api_->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api_->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api_->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
    api_->easy_setopt(easy, CURLOPT_TIMEOUT_MS, settings_.total_timeout_ms);
    api_->easy_setopt(easy, CURLOPT_USERAGENT, "hookpop");
    api_->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransport::on_data);
    // The callback gets the address of the heap object, which stays the same when the unique_ptr
    // moves into the map below.
    api_->easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    if (req.method == HttpRequest::Method::post) {
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; without
      // it curl would stop at the first zero byte. The copy is needed because the transfer goes on
      // after req may be gone.
      api_->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      api_->easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
      // The body is already a form; say so rather than rely on curl's default.
      t->headers = api_->slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
      api_->easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    } else {
      api_->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (api_->multi_add_handle(multi_, easy) != CURLM_OK) {
      // The handle is cleaned up before t goes out of scope and frees the header list.
      api_->easy_cleanup(easy);
      failed_.push_back({id, false, 0, {}});
      return;
    }
    transfers_.emplace(easy, std::move(t));
  }

  void drive() override {
    if (!settings_.drive_when_started || transfers_.empty()) return;
    // Twice: a new connection completes its connect in the first call and
    // sends the request in the second.
    int running = 0;
    for (int i = 0; i < 2; ++i) api_->multi_perform(multi_, &running);
  }

  // Failures recorded by start() come out here, so the caller learns of them the same way as of
  // finished transfers and never from inside start().
  void poll(std::vector<HttpResult>& done) override {
    for (auto& f : failed_) done.push_back(std::move(f));
    failed_.clear();
    if (transfers_.empty()) return;
    int running = 0;
    api_->multi_perform(multi_, &running);
    collect(done);
  }

  void drain(int timeout_ms, std::vector<HttpResult>& done) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    poll(done);
    while (!transfers_.empty() && std::chrono::steady_clock::now() < until) {
      // Waits for socket activity at most 20 ms at a time so that the deadline is checked again;
      // drain can therefore overrun timeout_ms slightly.
      api_->multi_poll(multi_, nullptr, 0, 20, nullptr);
      poll(done);
    }
  }

  // Requests that failed at the start still count until poll() has handed them over.
  int active() const override { return static_cast<int>(transfers_.size() + failed_.size()); }

  std::string problem() const override { return problem_; }

 private:
  struct Transfer {
    std::uint64_t id = 0;
    std::string body;
    std::size_t limit = 0;
    curl_slist* headers = nullptr;
    const CurlApi* api = nullptr;
    ~Transfer() {
      if (headers) api->slist_free_all(headers);
    }
  };

  // Opens the library (once) and the multi handle; false when either failed.
  bool open() {
    if (!opened_) {
      opened_ = true;
      api_ = curl_library(problem_);
    }
    // The multi handle is made once and shared by all transfers. A recorded problem blocks further
    // attempts, so later requests fail at once with the same explanation.
    if (api_ && !multi_ && problem_.empty()) {
      multi_ = api_->multi_init();
      if (!multi_) problem_ = "libcurl could not start a transfer set";
    }
    return multi_ != nullptr;
  }

  // Curl may call this many times for one reply, and each piece is appended to the body. Returning
  // a count other than len makes curl end the transfer with a write error. With a limit of 1000
  // and 990 bytes held, a piece of 10 is kept and a piece of 11 aborts.
  static size_t on_data(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->body.size() + len > t->limit) return 0;  // aborts the transfer: it fails
    t->body.append(ptr, len);
    return len;
  }

  void collect(std::vector<HttpResult>& done) {
    int left = 0;
    while (CURLMsg* m = api_->multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      auto it = transfers_.find(easy);
      if (it == transfers_.end()) continue;
      HttpResult r;
      r.id = it->second->id;
      // This only says that the transfer completed: a 404 is also ok here, with its status and
      // body passed on.
      r.ok = m->data.result == CURLE_OK;
      if (r.ok) {
        api_->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
        r.body = std::move(it->second->body);
      }
      // The message belongs to curl and is invalid once the handle is removed, so its result is
      // read above. The body is moved out before the erase destroys the Transfer.
      api_->multi_remove_handle(multi_, easy);
      api_->easy_cleanup(easy);
      transfers_.erase(it);
      done.push_back(std::move(r));
    }
  }

  HttpSettings settings_;
  // Declared before transfers_ so that it is destroyed after them: the Transfer destructor calls
  // through this table.
  std::shared_ptr<const CurlApi> api_;
  std::string problem_;
  bool opened_ = false;
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
  std::vector<HttpResult> failed_;
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport(const HttpSettings& settings) {
  return std::make_unique<CurlTransport>(settings, nullptr, std::string());
}

// A failed search leaves its message in error, which becomes the transport's problem; a successful
// one leaves it empty, which open() needs to create the multi handle.
std::unique_ptr<HttpTransport> make_curl_transport(const HttpSettings& settings,
                                                   const std::vector<std::string>& libraries) {
  std::string error;
  std::shared_ptr<const CurlApi> api = open_curl_library(libraries, error);
  return std::make_unique<CurlTransport>(settings, std::move(api), std::move(error));
}

std::unique_ptr<HttpTransport> make_default_transport() { return make_curl_transport(); }

}  // namespace hp
