/*
 * Sends posts and image fetches through a transport and turns their results into entity events at
 * the start of a frame. Each request gets an id whose pending entry remembers who asked; the
 * runtime's poller calls deliver(), which matches results to those entries. Posts go straight to
 * their target, while image bytes are checked, decoded in the background and stored as sprites in
 * a later delivery. The image table, the URL index and a use counter together give one handle per
 * URL and bound the memory held. A scripted transport lets tests choose the answers.
 */
#include "http.h"

#include "runtime/engine/current.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "runtime/engine/runtime.h"
#include "runtime/engine/sprites.h"

namespace hp {

// ---------------------------------------------------------------- scripted

void ScriptedTransport::start(std::uint64_t id, const HttpRequest& req) { sent_.push_back({id, req, false}); }

void ScriptedTransport::poll(std::vector<HttpResult>& done) {
  while (!ready_.empty()) {
    done.push_back(std::move(ready_.front()));
    ready_.pop_front();
  }
}

// Ignores the time limit, since nothing has to be waited for: each open request gets status 200
// and the preset text, then everything is handed over.
void ScriptedTransport::drain(int, std::vector<HttpResult>& done) {
  for (auto& s : sent_)
    if (!s.answered) {
      s.answered = true;
      ready_.push_back({s.id, true, 200, drain_reply_});
    }
  poll(done);
}

int ScriptedTransport::active() const { return unanswered() + static_cast<int>(ready_.size()); }

// taken_ marks how far earlier calls have read. The requests stay in sent_, so they can still be
// answered afterwards.
std::vector<HttpRequest> ScriptedTransport::take() {
  std::vector<HttpRequest> out;
  for (; taken_ < sent_.size(); ++taken_) out.push_back(sent_[taken_].request);
  return out;
}

// Searches from the oldest request, so two waiting requests to the same URL are answered in the
// order they were made. A failure carries status 0 and no text, like a transfer without an answer.
bool ScriptedTransport::answer(const std::string& url_part, bool ok, long status, const std::string& text) {
  for (auto& s : sent_) {
    if (s.answered || s.request.url.find(url_part) == std::string::npos) continue;
    s.answered = true;
    ready_.push_back({s.id, ok, ok ? status : 0, ok ? text : std::string()});
    return true;
  }
  return false;
}

bool ScriptedTransport::reply(const std::string& url_part, const std::string& text, long status) {
  return answer(url_part, true, status, text);
}

bool ScriptedTransport::fail(const std::string& url_part) { return answer(url_part, false, 0, {}); }

int ScriptedTransport::unanswered() const {
  int n = 0;
  for (auto& s : sent_) n += !s.answered;
  return n;
}

// Marks them answered without queueing a result, so no event follows for them.
void ScriptedTransport::drop_unanswered() {
  for (auto& s : sent_) s.answered = true;
}

// ---------------------------------------------------------------- Http

namespace {
// The browser build has no threads: there an image is decoded when its
// result is first asked for, at the start of the next frame.
#ifdef __EMSCRIPTEN__
constexpr auto decode_policy = std::launch::deferred;
#else
constexpr auto decode_policy = std::launch::async;
#endif
}  // namespace

// Held by a shared_ptr so that the poller can keep a weak reference and notice when the owning
// Http has gone.
struct Http::Impl {
  Runtime& rt;
  std::unique_ptr<HttpTransport> transport;
  struct Pending {
    EntityRef target;
    std::string url;
    ImageHandle image = -1;  // -1 for a post
  };
  std::unordered_map<std::uint64_t, Pending> pending;
  std::uint64_t next_id = 1;
  struct ImageSlot {
    SpriteId sprite = no_sprite;
    std::string url;
    bool loading = false;
    // Size of the decoded pixels, 0 while the slot holds no picture; trim_images skips such slots.
    long long bytes = 0;
    mutable std::uint64_t used = 0;  // when last asked for, for freeing the least used
    std::vector<EntityRef> waiting;  // targets beyond the first, told when it is in
  };
  std::vector<ImageSlot> images;
  std::unordered_map<std::string, ImageHandle> by_url;
  long long image_bytes = 0;
  mutable std::uint64_t use_clock = 0;
  // Targets asking for an image already in, told at the next frame's start.
  std::vector<std::pair<EntityRef, ImageHandle>> already_in;

  // The clock is a counter of uses, not time, so no two uses tie and the smallest value is the
  // least recent.
  void touch(ImageHandle h) const { images[static_cast<std::size_t>(h)].used = ++use_clock; }

  // Frees the least recently used images until the held ones fit the cap;
  // `keep` (just loaded) stays.
  void trim_images(ImageHandle keep) {
    // At four bytes a pixel a 2048 by 2048 picture takes 16 MiB: six fit the 96 MiB cap exactly,
    // and a seventh frees the least recently used.
    while (image_bytes > max_url_image_bytes) {
      ImageHandle oldest = -1;
      for (std::size_t i = 1; i < images.size(); ++i) {
        const ImageSlot& slot = images[i];
        if (static_cast<ImageHandle>(i) == keep || slot.bytes == 0) continue;
        if (oldest < 0 || slot.used < images[static_cast<std::size_t>(oldest)].used)
          oldest = static_cast<ImageHandle>(i);
      }
      // Only the picture to keep is left, so it stays even if it exceeds the cap alone.
      if (oldest < 0) return;
      ImageSlot& slot = images[static_cast<std::size_t>(oldest)];
      rt.sprites().remove(slot.sprite);
      slot.sprite = no_sprite;
      image_bytes -= slot.bytes;
      // Zeroing the size takes the slot out of the candidates, so each round frees a different
      // picture and the loop ends. The slot and its URL stay, which keeps the handle valid for a
      // new fetch.
      slot.bytes = 0;
    }
  }
  struct Decoding {
    EntityRef target;
    ImageHandle image;
    std::future<std::optional<Image>> result;
  };
  std::vector<Decoding> decoding;
  std::vector<HttpResult> scratch;
  std::weak_ptr<void> runtime_alive;  // expires with the runtime's pollers

  // Handle 0 is never an image: callers answer 0 for "no picture" (the
  // avatar of an empty name), which must not be the first image loaded.
  explicit Impl(Runtime& r) : rt(r) { images.emplace_back(); }

  // While a batch of replies is handled, the requests its handlers make are
  // driven once at the end of the batch rather than each on its own: every
  // drive walks all open transfers.
  bool delivering = false;
  bool told_problem = false;  // the transport's problem goes to the debug channel once
  bool started_in_batch = false;

  void start(EntityRef target, HttpRequest req, ImageHandle image) {
    std::uint64_t id = next_id++;
    // Recorded before the transport sees the id, so that any result finds its entry.
    pending.emplace(id, Pending{target, req.url, image});
    transport->start(id, req);
    if (!told_problem) {
      // Asked after start(), because the curl transport opens its library there and knows of no
      // problem earlier.
      std::string problem = transport->problem();
      if (!problem.empty()) {
        told_problem = true;
        rt.debug().message("no network requests: " + problem);
      }
    }
    if (delivering)
      started_in_batch = true;
    else
      transport->drive();
  }

  // Reads only the header. Both the sides and the area are limited: 4096 by 1024 just passes,
  // while 4096 by 2048 has acceptable sides but too many pixels.
  static bool acceptable_image(const std::string& bytes) {
    int w = 0, h = 0;
    if (!image_header_size(bytes, w, h)) return false;
    return w <= max_url_image_side && h <= max_url_image_side && static_cast<long long>(w) * h <= max_url_image_pixels;
  }

  static std::optional<Image> decode(std::string bytes) {
    // The image library keeps global state of its own; one decode at a time.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> lock(one_at_a_time);
    Image img;
    if (!decode_image(bytes, img)) return std::nullopt;
    return img;
  }

  // Looked up again at each delivery, since the entity may have died while the request was under
  // way; null means the event is dropped.
  Entity* live_target(EntityRef target) {
    Entity* e = target.valid() ? rt.get(target) : nullptr;
    return e && e->alive() ? e : nullptr;
  }

  // Ends one image load, with no_sprite meaning failure, and tells the first requester and then
  // those that joined while it was loading. All state is updated before the handlers run: a
  // handler may call load_image, which can grow images and invalidate slot, so slot is not touched
  // after the waiting list has been swapped out.
  void image_done(EntityRef target, ImageHandle image, SpriteId s) {
    ImageSlot& slot = images[static_cast<std::size_t>(image)];
    slot.sprite = s;
    slot.loading = false;
    if (s != no_sprite) {
      const auto& sp = rt.sprites().get(s);
      slot.bytes = static_cast<long long>(sp.width) * sp.height * 4;
      image_bytes += slot.bytes;
      touch(image);
      trim_images(image);
    }
    std::vector<EntityRef> told;
    told.swap(slot.waiting);
    told.insert(told.begin(), target);
    for (EntityRef t : told)
      if (Entity* e = live_target(t)) e->on_image_loaded(s, s != no_sprite);
  }

  void deliver_decoded() {
    for (std::size_t i = 0; i < decoding.size();) {
      Decoding& d = decoding[i];
      // Only timeout means still working. A deferred decode reports a different status, so it
      // falls through and runs inside get().
      if (d.result.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        ++i;
        continue;
      }
      std::optional<Image> img = d.result.get();
      SpriteId s = img ? rt.sprites().add_image("http-image-" + std::to_string(d.image), std::move(*img)) : no_sprite;
      // Copied before the erase, which invalidates d. The index is not advanced, because the next
      // entry moves into this position.
      EntityRef target = d.target;
      ImageHandle image = d.image;
      decoding.erase(decoding.begin() + static_cast<std::ptrdiff_t>(i));
      image_done(target, image, s);
    }
  }

  void deliver() {
    std::vector<std::pair<EntityRef, ImageHandle>> told;
    // Swapped out first: a handler that asks for another loaded image adds to the emptied list and
    // is told a frame later.
    told.swap(already_in);
    for (auto [t, h] : told)
      if (Entity* e = live_target(t)) {
        SpriteId sp = images[static_cast<std::size_t>(h)].sprite;
        // Checked again because the picture may have been freed since it was asked for.
        e->on_image_loaded(sp, rt.sprites().exists(sp));
      }
    // Runs before new results are polled, so an image whose bytes arrive in this call is delivered
    // in a later one at the earliest.
    deliver_decoded();
    scratch.clear();
    transport->poll(scratch);
    // Handlers may post again; they add to pending, never to this batch.
    std::vector<HttpResult> batch;
    batch.swap(scratch);
    delivering = true;
    started_in_batch = false;
    // A destructor does this so that the flag is reset and the new requests go out even if a
    // handler throws.
    struct EndOfBatch {
      Impl& impl;
      ~EndOfBatch() {
        impl.delivering = false;
        if (impl.started_in_batch) impl.transport->drive();
      }
    } end_of_batch{*this};
    for (HttpResult& r : batch) {
      auto it = pending.find(r.id);
      // The entry is gone when the transport was replaced meanwhile or finish() took the request;
      // such a result is dropped.
      if (it == pending.end()) continue;
      Pending p = std::move(it->second);
      // Removed before the handler runs, which may add requests to the map and should not see this
      // one as in flight.
      pending.erase(it);
      if (p.image >= 0) {
        // Bytes are decoded only after a 2xx status and an acceptable header; anything else is
        // reported as a failed load at once.
        if (r.ok && r.status >= 200 && r.status < 300 && acceptable_image(r.body))
          decoding.push_back({p.target, p.image, std::async(decode_policy, decode, std::move(r.body))});
        else
          image_done(p.target, p.image, no_sprite);
      } else if (Entity* e = live_target(p.target)) {
        // A post's reply is delivered whatever its status, so an error page arrives with ok true
        // and its text.
        HttpReply reply{std::move(p.url), r.ok ? std::move(r.body) : std::string(), r.status, r.ok};
        e->on_http(reply);
      }
    }
  }
};

Http::Http(Runtime& rt, std::unique_ptr<HttpTransport> transport) : impl_(std::make_shared<Impl>(rt)) {
  impl_->transport = transport ? std::move(transport) : make_default_transport();
  std::weak_ptr<Impl> weak = impl_;
  auto alive = std::make_shared<int>(0);
  impl_->runtime_alive = alive;
  // The runtime may outlive this object; the poller then does nothing.
  rt.add_poller([weak, alive] {
    if (auto p = weak.lock()) p->deliver();
  });
  Current<HttpSlot>::get().current = this;
}

Http::~Http() {
  HttpSlot& slot = Current<HttpSlot>::get();
  // An older Http destroyed after a newer one was made must not clear the newer one's entry.
  if (slot.current == this) slot.current = nullptr;
}

void Http::post(EntityRef target, const std::string& url, const std::string& body) {
  impl_->start(target, {HttpRequest::Method::post, url, body}, -1);
}

// Three cases for a known URL: on its way, the target joins the waiting list; loaded, it is queued
// for the next delivery; otherwise the URL is fetched again. A new URL gets the next index as its
// handle. In none of them is the target called from within this function.
ImageHandle Http::load_image(EntityRef target, const std::string& url) {
  Impl& d = *impl_;
  auto it = d.by_url.find(url);
  if (it != d.by_url.end()) {
    ImageHandle h = it->second;
    Impl::ImageSlot& slot = d.images[static_cast<std::size_t>(h)];
    if (slot.loading) {
      if (target.valid()) slot.waiting.push_back(target);
      return h;
    }
    if (d.rt.sprites().exists(slot.sprite)) {
      d.touch(h);
      if (target.valid()) d.already_in.emplace_back(target, h);
      return h;
    }
    // Failed before, or freed: fetched again under the same handle.
    slot.loading = true;
    d.start(target, {HttpRequest::Method::get, url, {}}, h);
    return h;
  }
  ImageHandle h = static_cast<ImageHandle>(d.images.size());
  Impl::ImageSlot slot;
  slot.url = url;
  slot.loading = true;
  d.images.push_back(std::move(slot));
  d.by_url.emplace(url, h);
  d.start(target, {HttpRequest::Method::get, url, {}}, h);
  return h;
}

long long Http::image_bytes() const { return impl_->image_bytes; }

// A successful check counts as a use, so a picture asked for each frame stays among the last to be
// freed.
bool Http::image_exists(ImageHandle h) const {
  if (h < 0 || h >= static_cast<int>(impl_->images.size())) return false;
  bool in = impl_->rt.sprites().exists(impl_->images[static_cast<std::size_t>(h)].sprite);
  if (in) impl_->touch(h);
  return in;
}

// The check also covers the range, so the index is used only when it is valid.
SpriteId Http::image_sprite(ImageHandle h) const { return image_exists(h) ? impl_->images[h].sprite : no_sprite; }

int Http::in_flight() const { return static_cast<int>(impl_->pending.size() + impl_->decoding.size()); }

// Results are discarded after their entries are removed, so no handler runs during shutdown.
void Http::finish(int timeout_ms) {
  std::vector<HttpResult> done;
  impl_->transport->drain(timeout_ms, done);
  for (auto& r : done) impl_->pending.erase(r.id);
}

HttpTransport& Http::transport() { return *impl_->transport; }

// Old entries are cleared because the new transport knows nothing of their ids. The id counter
// keeps running, so no id is used twice, and the new transport may report its own problem.
void Http::set_transport(std::unique_ptr<HttpTransport> t) {
  impl_->pending.clear();
  impl_->transport = std::move(t);
  impl_->told_problem = false;
}

bool Http::runtime_alive() const { return !impl_->runtime_alive.expired(); }

Runtime& Http::runtime() const { return impl_->rt; }

Http& http() {
  HttpSlot& slot = Current<HttpSlot>::get();
  // Life is checked before the address, since a new runtime could be placed where a vanished one
  // stood.
  if (slot.current && slot.current->runtime_alive() && &slot.current->runtime() == &rt()) return *slot.current;
  slot.implicit.reset();
  slot.implicit = std::make_unique<Http>(rt());
  return *slot.implicit;
}

bool has_http() {
  Http* h = Current<HttpSlot>::get().current;
  return h && h->runtime_alive();
}

}  // namespace hp
