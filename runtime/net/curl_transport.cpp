// The desktop's HTTP transport: libcurl's multi interface, driven from the
// frame loop without threads.
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "http.h"

namespace hp {

namespace {

class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(const HttpSettings& s) : settings_(s) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
  }

  ~CurlTransport() override {
    for (auto& [easy, t] : transfers_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi_);
  }

  void start(std::uint64_t id, const HttpRequest& req) override {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->limit = settings_.max_reply_bytes;
    CURL* easy = curl_easy_init();
    if (!easy) {
      failed_.push_back({id, false, 0, {}});
      return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, settings_.total_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "hookpop");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransport::on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    if (req.method == HttpRequest::Method::post) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
      // The body is already a form; say so rather than rely on curl's default.
      t->headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      curl_easy_cleanup(easy);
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
    for (int i = 0; i < 2; ++i) curl_multi_perform(multi_, &running);
  }

  void poll(std::vector<HttpResult>& done) override {
    for (auto& f : failed_) done.push_back(std::move(f));
    failed_.clear();
    if (transfers_.empty()) return;
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect(done);
  }

  void drain(int timeout_ms, std::vector<HttpResult>& done) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    poll(done);
    while (!transfers_.empty() && std::chrono::steady_clock::now() < until) {
      curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
      poll(done);
    }
  }

  int active() const override { return static_cast<int>(transfers_.size() + failed_.size()); }

 private:
  struct Transfer {
    std::uint64_t id = 0;
    std::string body;
    std::size_t limit = 0;
    curl_slist* headers = nullptr;
    ~Transfer() { curl_slist_free_all(headers); }
  };

  static size_t on_data(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->body.size() + len > t->limit) return 0;  // aborts the transfer: it fails
    t->body.append(ptr, len);
    return len;
  }

  void collect(std::vector<HttpResult>& done) {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* easy = m->easy_handle;
      auto it = transfers_.find(easy);
      if (it == transfers_.end()) continue;
      HttpResult r;
      r.id = it->second->id;
      r.ok = m->data.result == CURLE_OK;
      if (r.ok) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
        r.body = std::move(it->second->body);
      }
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      transfers_.erase(it);
      done.push_back(std::move(r));
    }
  }

  HttpSettings settings_;
  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
  std::vector<HttpResult> failed_;
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport(const HttpSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

std::unique_ptr<HttpTransport> make_default_transport() { return make_curl_transport(); }

}  // namespace hp
