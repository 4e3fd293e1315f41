#include "server/http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/cores.h"
#include "server/http/content.h"
#include "server/http/router.h"

namespace tarvexd::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// After refusing a body it has not read, the server keeps reading (and
// dropping) what the client still sends for a moment, so the client gets to
// read the refusal instead of a reset that discards it.
constexpr size_t kLingerBytes = 1 << 20;
constexpr milliseconds kLingerTime{2000};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

int64_t stamp(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The key that limits per client go by: an IPv4 address (also when it comes
// mapped into IPv6), or an IPv6 address's /64, which is what one subscriber
// is handed, so that one client cannot pose as millions.
asio::ip::address unmapped(asio::ip::address addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr;
}

std::string client_key(asio::ip::address addr) {
  addr = unmapped(addr);
  if (addr.is_v4()) return addr.to_string();
  auto bytes = addr.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

class Session;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(const Router& r, Limits l)
      : router(r),
        limits(l),
        blocking_pool(static_cast<size_t>(l.blocking_threads > 0 ? l.blocking_threads : 128)),
        heavy_pool(worker_threads()),
        scan_pool(static_cast<size_t>(std::max(1, l.scan_threads))) {
    for (const auto& t : limits.trusted_proxies) {
      beast::error_code ec;
      auto addr = asio::ip::make_address(t, ec);
      if (ec) throw std::runtime_error("a trusted proxy is an IP address, not '" + t + "'");
      trusted.insert(unmapped(addr).to_string());
    }
    for (int i = 0; i < io_threads(); ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      keep_running.push_back(asio::make_work_guard(*ios.back()));
    }
  }

  // One network thread per core it may run on: threads beyond those would
  // take turns on them, each waking for a handful of connections where one
  // could serve them all in a batch.
  int io_threads() const { return limits.io_threads > 0 ? limits.io_threads : usable_cores(); }
  size_t worker_threads() const {
    // A count asked for is kept (the built-in service asks for one); the
    // default keeps two even on a small machine, so one long hash cannot
    // hold back every login.
    if (limits.worker_threads > 0) return static_cast<size_t>(limits.worker_threads);
    return static_cast<size_t>(std::max(2, usable_cores() / 2));
  }

  void accept();
  void on_accept(beast::error_code ec, asio::io_context& io, tcp::socket socket);
  void refuse(tcp::socket& socket);
  void do_stop();
  // Both false when the connection may not open: the caps are reached.
  bool admit(const std::string& address, bool proxy);
  bool close_oldest_idle(std::shared_ptr<Session>& hold);
  // Every so often, closes the connections that have waited for a request
  // longer than the idle time: one timer for the server instead of one
  // armed for every read.
  void arm_sweep();
  void sweep();
  void release(const std::string& address);

  // The next connection's network thread, round robin.
  asio::io_context& next_io() { return *ios[next++ % ios.size()]; }

  const Router& router;
  const Limits limits;
  // One context per network thread: a connection lives on one thread, so its
  // steps need no locks and the threads share no queue or timer list.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::atomic<size_t> next{0};
  // Blocking routes, and heavy ones apart, so a flood of heavy requests
  // cannot hold back the blocking ones.
  asio::thread_pool blocking_pool, heavy_pool, scan_pool;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_retry;
  std::optional<asio::steady_timer> sweeper;  // on the first network thread
  std::atomic<bool> stopping{false};
  Server::Observer observer;
  std::unordered_set<std::string> trusted;  // reverse proxies' addresses

  std::mutex m;  // guards the two maps
  std::unordered_map<std::string, int> per_address;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  std::atomic<int64_t> open{0};
  std::atomic<uint64_t> closed_idle{0};
  std::atomic<uint64_t> accepted{0}, refused_full{0}, refused_address{0}, timed_out{0}, too_large{0}, requests{0};
};

// One connection: reads a request, answers it, and waits for the next one,
// all on its own network thread.
class Session : public std::enable_shared_from_this<Session> {
  using clock = std::chrono::steady_clock;

 public:
  Session(std::shared_ptr<Server::Impl> srv, asio::io_context& io, tcp::socket socket, std::string peer, bool proxy)
      : srv_(std::move(srv)),
        io_(io),
        lim_(srv_->limits),
        stream_(std::move(socket)),
        buffer_(std::max<size_t>(64 * 1024, 2 * lim_.max_header)),
        request_timer_(stream_.get_executor()),
        peer_(std::move(peer)),
        proxy_(proxy) {}

  ~Session() {
    {
      std::lock_guard lock(srv_->m);
      srv_->sessions.erase(this);
    }
    srv_->release(peer_);
  }

  void start() {
    {
      std::lock_guard lock(srv_->m);
      srv_->sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_request(clock::now()); });
  }

  // When this kept-alive connection's last answer went out, so when it began
  // to wait for its next request; 0 before its first answer or while a
  // request is under way, kTaken once it was chosen to make room.
  int64_t idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  // At the connection cap: closes this connection if it is still idle, to
  // make room for a new client. False when it no longer was idle to take.
  bool make_room() {
    int64_t was = idle_since();
    while (was > 0)
      if (idle_since_.compare_exchange_weak(was, kTaken)) {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
          if (self->idle_) self->close();
        });
        return true;
      }
    return false;
  }

  // When this connection began to wait for a request (its first included);
  // 0 while a request is under way.
  int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  // From the sweep: closes this connection if it still waits since `since`.
  void expire(int64_t since) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), since] {
      if (self->idle_ && self->waiting_since() == since) self->close();
    });
  }

  // From stop(): a connection between requests closes now; one inside a
  // request closes after its answer.
  void on_stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->close();
    });
  }

 private:
  // `now` is the time the last answer went out (or the connection opened):
  // read once for the answer's figures and its idle stamps.
  void wait_request(clock::time_point now) {
    if (srv_->stopping || served_ >= lim_.max_requests_per_connection) return close();
    deadline_set_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(lim_.max_header));
    parser_->body_limit(lim_.max_body);
    // Chosen to make room while its last answer was going out.
    if (idle_since() == kTaken) return close();
    if (buffer_.size() > 0) {  // a pipelined request is already here: not idle
      set_idle_since(0);
      return begin_request();
    }
    // Between requests the connection holds no buffer beyond this small one.
    buffer_.shrink_to_fit();
    idle_ = true;
    // The idle time is kept by the server's sweep (Impl::sweep), not by a
    // timer armed for every read: a busy connection re-arms nothing.
    waiting_since_.store(stamp(now), std::memory_order_relaxed);
    stream_.socket().async_read_some(buffer_.prepare(512), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->idle_ = false;
      self->set_idle_since(0);
      self->waiting_since_.store(0, std::memory_order_relaxed);
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->begin_request();
    });
  }

  void begin_request() {
    // Most requests arrive whole in their first read: parsed from the buffer
    // here, they take no further read operation and no timer of their own.
    beast::error_code ec;
    if (!parse_buffered(ec)) return on_read_error(ec);
    if (parser_->is_header_done()) return on_header({});
    // One deadline for the whole request, from its first byte: a client that
    // trickles bytes cannot stretch it.
    arm_deadline();
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  // Feeds what the buffer holds to the parser: the header, or once it is
  // done the body. False (and the error) when the bytes are not a request.
  bool parse_buffered(beast::error_code& ec) {
    const bool header_done = parser_->is_header_done();
    while (buffer_.size() > 0 && !parser_->is_done() && parser_->is_header_done() == header_done) {
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return false;
      if (used == 0) break;
    }
    return true;
  }

  // The request's deadline, kept by a timer of its own rather than the
  // stream's, which would close the socket: a late request is answered 408.
  void arm_deadline() {
    stream_.expires_never();
    timed_out_ = false;
    reading_ = true;
    deadline_set_ = true;
    request_timer_.expires_after(milliseconds(lim_.request_timeout_ms));
    request_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->reading_) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  // The request is read (or refused): its deadline no longer runs.
  void end_reading() {
    reading_ = false;
    if (deadline_set_) request_timer_.cancel();
  }

  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    identify();
    std::string_view type = seen_.content_type;
    if (starts_with_nocase(type, "multipart/")) return refuse(415);
    encoding_ = parse_encoding(seen_.content_encoding);
    if (encoding_ == Encoding::Unknown) return refuse(415);

    if (starts_with_nocase(seen_.expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    beast::error_code ec;
    if (!parse_buffered(ec)) return on_read_error(ec);
    if (parser_->is_done()) return on_request();
    if (!deadline_set_) arm_deadline();
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->on_read_error(ec);
      self->on_request();
    });
  }

  void on_read_error(beast::error_code ec) {
    end_reading();
    if (timed_out_) ec = beast::error::timeout;
    if (ec == bhttp::error::body_limit) {
      // The header may be whole (a Content-Length over the limit) or the
      // body grew past it while being read; either way the target is known.
      identify();
      return refuse(413);
    }
    if (ec == bhttp::error::header_limit) return refuse(431);
    if (ec == beast::error::timeout) {
      ++srv_->timed_out;
      // A request begun and not finished in time (a body shorter than its
      // Content-Length, a header never ended) is told so; the client may
      // still be reading.
      if (parser_->is_header_done()) identify();
      return refuse(408);
    }
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset)
      return close();
    // Anything else is a request we cannot parse.
    return refuse(400);
  }

  // Behind a trusted proxy the client is the last address the proxy added to
  // X-Forwarded-For; addresses before it are whatever the client claimed.
  std::string forwarded_client() const {
    std::string_view last;
    for (const auto& f : parser_->get())
      if (beast::iequals(f.name_string(), "X-Forwarded-For")) last = sv(f.value());
    size_t comma = last.rfind(',');
    if (comma != std::string_view::npos) last.remove_prefix(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    beast::error_code ec;
    auto addr = asio::ip::make_address(std::string(last), ec);
    return ec ? peer_ : client_key(addr);
  }

  // The method, path and route, from a header read far enough for them.
  void identify() {
    auto& req = parser_->get();
    request_.method = req.method() == bhttp::verb::get    ? Method::Get
                      : req.method() == bhttp::verb::post ? Method::Post
                                                          : Method::Other;
    std::string_view target = sv(req.target());
    size_t q = target.find('?');
    request_.path.assign(target.substr(0, q));
    if (q == std::string_view::npos)
      request_.query.clear();
    else
      request_.query.assign(target.substr(q + 1));
    // A kept-alive client mostly asks the same path again: its route is
    // remembered by the connection (whose router never changes).
    if (!last_route_ || request_.method != last_method_ || request_.path != last_path_) {
      last_route_ = srv_->router.find(request_.method, request_.path);
      last_method_ = request_.method;
      last_path_ = request_.path;
      if (!last_route_) last_path_.clear();
    }
    route_ = last_route_;
    request_.peer = peer_;
    // The fields read here and by on_header, in one pass over the header
    // instead of a look-up each; the first of a name counts, as with a look-up.
    seen_ = {};
    bool got[5] = {};
    auto take = [&](int i, std::string_view& to, beast::string_view v) {
      if (!got[i]) to = sv(v), got[i] = true;
    };
    for (const auto& f : req) switch (f.name()) {
        case bhttp::field::content_type:
          take(0, seen_.content_type, f.value());
          break;
        case bhttp::field::content_encoding:
          take(1, seen_.content_encoding, f.value());
          break;
        case bhttp::field::expect:
          take(2, seen_.expect, f.value());
          break;
        case bhttp::field::accept_encoding:
          take(3, seen_.accept_encoding, f.value());
          break;
        case bhttp::field::if_none_match:
          take(4, seen_.if_none_match, f.value());
          break;
        default:
          break;
      }
    request_.gzip_ok = accepts_gzip(seen_.accept_encoding);
    request_.if_none_match.assign(seen_.if_none_match);
    started_ = std::chrono::steady_clock::now();
  }

  void on_request() {
    end_reading();
    ++srv_->requests;
    request_.peer = proxy_ ? forwarded_client() : peer_;
    request_.body = std::move(parser_->get().body());
    if (encoding_ != Encoding::Identity) {
      std::string plain;
      DecodeResult r = inflate_body(request_.body, encoding_, lim_.max_body, &plain);
      if (r == DecodeResult::TooLarge) return refuse(413, /*body_read=*/true);
      if (r == DecodeResult::Broken) return refuse(400, /*body_read=*/true);
      request_.body = std::move(plain);
    }
    keep_alive_ = parser_->get().keep_alive();
    version_ = parser_->get().version();
    if (!route_) {
      Response r;
      r.status = 404;
      // The path is served, only not for this method (a GET on a POST endpoint).
      std::string allow = srv_->router.allowed(request_.path);
      if (!allow.empty()) {
        r.status = 405;
        r.headers.emplace_back("Allow", std::move(allow));
      }
      return respond(std::move(r));
    }
    if (route_->work == Work::Quick) return respond(run_route());
    if (route_->admit) {
      std::optional<Response> early;
      try {
        early = route_->admit(request_);
      } catch (...) {
      }
      if (early) return respond(std::move(*early));
    }
    // The network threads never wait on slow work: it runs on a worker and
    // comes back to this connection's thread to be written. The guard keeps
    // run() from returning while a worker still owes an answer.
    auto& pool = route_->work == Work::Heavy  ? srv_->heavy_pool
                 : route_->work == Work::Scan ? srv_->scan_pool
                                              : srv_->blocking_pool;
    asio::post(pool, [self = shared_from_this(), guard = asio::make_work_guard(io_)] {
      Response r = self->run_route();
      asio::post(self->stream_.get_executor(), [self, r = std::move(r)]() mutable { self->respond(std::move(r)); });
    });
  }

  Response run_route() {
    try {
      return route_->handle(request_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvexd: %s failed: %s\n", request_.path.c_str(), e.what());
    } catch (...) {
    }
    Response r;
    r.status = 500;
    r.body = route_->refusal;
    return r;
  }

  // Answers a request refused before its route ran. Unless the body was read
  // whole, the connection cannot carry another request.
  void refuse(int status, bool body_read = false) {
    end_reading();
    if (status == 413) ++srv_->too_large;
    if (request_.peer.empty()) request_.peer = peer_;  // the access log names the client of every answer
    Response r;
    r.status = status;
    if (route_) r.body = route_->refusal;
    if (!body_read) keep_alive_ = false, linger_ = true;
    respond(std::move(r));
  }

  void respond(Response r) {
    // A shared body goes out as it is unless it is to be compressed.
    if (r.shared_body && r.compressible) r.body = *r.shared_body, r.shared_body.reset();
    const clock::time_point now = clock::now();
    if (srv_->observer) {
      request_.body.clear();
      srv_->observer(request_, r.status, r.shared_body ? r.shared_body->size() : r.body.size(),
                     std::chrono::duration<double>(now - started_).count());
    }
    ++served_;
    bool keep = keep_alive_ && !srv_->stopping && served_ < lim_.max_requests_per_connection;
    // The header is written here rather than by a message and serializer:
    // the answers are small and many, and their header is a few known lines.
    fields_.clear();
    if (!r.body.empty() || r.status == 200) set_field("Content-Type", r.content_type);
    for (auto& [k, v] : r.headers) set_field(k, v);
    if (r.compressible) {
      set_field("Vary", "Accept-Encoding");
      if (request_.gzip_ok && r.body.size() >= 512) {
        r.body = gzip_body(r.body);
        set_field("Content-Encoding", "gzip");
      }
    }
    // A 1.1 answer keeps the connection without saying so, but an HTTP/1.0
    // client closes unless told: it would wait out the idle time instead.
    if (!keep)
      set_field("Connection", "close");
    else if (version_ < 11)
      set_field("Connection", "keep-alive");
    head_.clear();
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(r.status);
    head_ += ' ';
    std::string_view why = reason(r.status);
    if (why.empty()) why = sv(bhttp::obsolete_reason(static_cast<bhttp::status>(r.status)));
    head_ += why;
    head_ += "\r\n";
    for (const auto& [k, v] : fields_) {
      head_ += k;
      head_ += ": ";
      head_ += v;
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    head_ += std::to_string(r.shared_body ? r.shared_body->size() : r.body.size());
    head_ += "\r\n\r\n";
    body_ = std::move(r.body);
    shared_body_ = std::move(r.shared_body);
    const asio::const_buffer body =
        shared_body_ ? asio::const_buffer(asio::buffer(*shared_body_)) : asio::const_buffer(asio::buffer(body_));
    // Most answers fit the socket's buffer: written at once, they need no
    // write operation and no deadline. What does not fit goes on as before.
    beast::error_code ec;
    if (!non_blocking_) {
      stream_.socket().non_blocking(true, ec);  // once: a system call each time
      non_blocking_ = !ec;
    }
    size_t sent = 0;
    const size_t total = head_.size() + body.size();
    // Stamped idle before the answer leaves: a client that has it may open
    // another connection at once, and at the cap this one must be the one
    // that makes room, however late this thread runs on.
    if (keep) set_idle_since(stamp(now));
    if (!ec) sent = stream_.socket().write_some(std::array{asio::const_buffer(asio::buffer(head_)), body}, ec);
    if (!ec && sent == total) return written(keep, {}, now);
    if (keep) set_idle_since(0);  // still writing: not idle yet
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return written(keep, ec, now);
    if (ec) sent = 0;
    std::array<asio::const_buffer, 2> rest{asio::buffer(head_), body};
    if (sent < head_.size())
      rest[0] += sent;
    else
      rest[0] = {}, rest[1] += sent - head_.size();
    stream_.expires_after(milliseconds(lim_.write_timeout_ms));
    asio::async_write(stream_, rest, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      // The stream keeps an expiry once set, and a passed one can fail the
      // next operation on it (the 100 Continue, which sets none), as the
      // reads between requests no longer reset it: this deadline ends here.
      self->stream_.expires_never();
      self->written(keep, ec, clock::now());
    });
  }

  // A field of the answer's header; a later one of the same name replaces it.
  void set_field(std::string_view name, std::string_view value) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return iequals(f.first, name); }),
                  fields_.end());
    fields_.emplace_back(name, value);
  }

  void written(bool keep, beast::error_code ec, clock::time_point now) {
    body_.clear();
    shared_body_.reset();
    if (ec) return close();
    if (!keep) return linger_ ? linger() : close();
    // Cleared rather than replaced: the strings keep their room for the next.
    request_.method = Method::Other;
    request_.path.clear();
    request_.query.clear();
    request_.body.clear();
    request_.peer.clear();
    request_.gzip_ok = false;
    request_.if_none_match.clear();
    route_ = nullptr;
    version_ = 11;
    // The next read starts after what this thread already has to do: by then
    // the client has mostly sent its next request, which the read then takes
    // at once, where a read started now would mostly find nothing yet (a
    // system call for nothing) and wait for the poller to call it again.
    asio::post(stream_.get_executor(), [self = shared_from_this(), now] { self->wait_request(now); });
  }

  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    buffer_.consume(buffer_.size());
    if (drained_ >= kLingerBytes) return close();
    stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->drained_ += n;
      self->buffer_.commit(n);
      self->drain();
    });
  }

  void close() {
    end_reading();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  std::shared_ptr<Server::Impl> srv_;
  asio::io_context& io_;
  const Limits& lim_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // Fields of the request's header, read by identify(); they point into the parser.
  struct Seen {
    std::string_view content_type, content_encoding, expect, accept_encoding, if_none_match;
  } seen_;
  const Route* last_route_ = nullptr;  // the route of last_path_, found before
  Method last_method_ = Method::Other;
  std::string last_path_;
  std::string head_, body_;                                            // the answer being written
  std::shared_ptr<const std::string> shared_body_;                     // or its body, when shared
  std::vector<std::pair<std::string_view, std::string_view>> fields_;  // its header's fields, while it is built
  asio::steady_timer request_timer_;
  bool reading_ = false, timed_out_ = false;
  std::string peer_;
  bool proxy_ = false;  // the peer is a trusted reverse proxy
  Request request_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  const Route* route_ = nullptr;
  Encoding encoding_ = Encoding::Identity;
  bool idle_ = false;
  bool deadline_set_ = false;  // the request's deadline is armed
  bool non_blocking_ = false;  // the socket's own writes return rather than wait
  static constexpr int64_t kTaken = -1;
  // Every change but make_room's leaves a taken connection taken.
  void set_idle_since(int64_t t) {
    int64_t was = idle_since();
    while (was != kTaken && !idle_since_.compare_exchange_weak(was, t)) {
    }
  }
  std::atomic<int64_t> idle_since_{0};
  std::atomic<int64_t> waiting_since_{0};
  bool keep_alive_ = false;
  unsigned version_ = 11;  // of the request being answered
  bool linger_ = false;
  int served_ = 0;
  size_t drained_ = 0;
};

bool Server::Impl::admit(const std::string& address, bool proxy) {
  std::shared_ptr<Session> evicted;  // let go after the lock: its end takes the lock
  std::lock_guard lock(m);
  if (open >= limits.max_connections && !close_oldest_idle(evicted)) {
    ++refused_full;
    return false;
  }
  int& n = per_address[address];
  if (!proxy && limits.max_connections_per_address > 0 && n >= limits.max_connections_per_address) {
    if (n == 0) per_address.erase(address);
    ++refused_address;
    return false;
  }
  ++n;
  ++open;
  return true;
}

// At the cap, a connection waiting for a next request that may never come
// gives way to a client with a request: the one idle longest is closed. Its
// place is counted free at once; it closes on its own thread right after.
bool Server::Impl::close_oldest_idle(std::shared_ptr<Session>& hold) {
  // Under the lock a listed session is alive or waiting in its destructor
  // for the lock, so reading its idle time is safe. Only the chosen one is
  // held, and let go by the caller after the lock.
  Session* oldest = nullptr;
  int64_t since = 0;
  for (auto& [p, w] : sessions) {
    int64_t t = p->idle_since();
    if (t > 0 && (since == 0 || t < since)) oldest = p, since = t;
  }
  if (!oldest) return false;
  hold = sessions[oldest].lock();
  if (!hold || !hold->make_room()) return false;
  ++closed_idle;
  return true;
}

void Server::Impl::arm_sweep() {
  // A quarter of the idle time between sweeps: a connection goes at most a
  // quarter late.
  sweeper->expires_after(milliseconds(std::clamp(limits.idle_timeout_ms / 4, 5, 1000)));
  sweeper->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->stopping) return;
    self->sweep();
    self->arm_sweep();
  });
}

void Server::Impl::sweep() {
  using clock = std::chrono::steady_clock;
  const int64_t now = clock::now().time_since_epoch().count();
  const int64_t limit = std::chrono::duration_cast<clock::duration>(milliseconds(limits.idle_timeout_ms)).count();
  std::vector<std::pair<std::shared_ptr<Session>, int64_t>> due;
  {
    // Under the lock a listed session is alive or waiting in its destructor
    // for the lock, so its waiting time can be read.
    std::lock_guard lock(m);
    for (auto& [p, w] : sessions) {
      const int64_t since = p->waiting_since();
      if (since == 0 || now - since < limit) continue;
      if (auto s = w.lock()) due.emplace_back(std::move(s), since);
    }
  }
  for (auto& [s, since] : due) s->expire(since);
}

void Server::Impl::release(const std::string& address) {
  std::lock_guard lock(m);
  auto it = per_address.find(address);
  if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  --open;
}

void Server::Impl::accept() {
  asio::io_context& io = next_io();
  acceptor->async_accept(io, [self = shared_from_this(), &io](beast::error_code ec, tcp::socket s) {
    self->on_accept(ec, io, std::move(s));
  });
}

void Server::Impl::on_accept(beast::error_code ec, asio::io_context& io, tcp::socket socket) {
  if (stopping || !acceptor || !acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors or memory: try again shortly instead of spinning.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      accept_retry.emplace(*ios[0], milliseconds(50));
      accept_retry->async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e && !self->stopping) self->accept();
      });
      return;
    }
    return accept();
  }
  beast::error_code e2;
  auto remote = socket.remote_endpoint(e2);
  if (!e2) {
    std::string peer = client_key(remote.address());
    bool proxy = !trusted.empty() && trusted.count(unmapped(remote.address()).to_string()) > 0;
    if (admit(peer, proxy)) {
      ++accepted;
      socket.set_option(tcp::no_delay(true), e2);  // else the reply waits for the peer's delayed ACK
      std::make_shared<Session>(shared_from_this(), io, std::move(socket), std::move(peer), proxy)->start();
    } else {
      refuse(socket);
    }
  }
  accept();
}

// A connection over the caps gets a short refusal at once and is closed,
// rather than waiting in a queue that has no end.
void Server::Impl::refuse(tcp::socket& socket) {
  static const std::string kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
  beast::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(kBusy), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

void Server::Impl::do_stop() {
  stopping = true;
  keep_running.clear();  // each network thread ends once its connections have
  beast::error_code ec;
  if (acceptor) acceptor->close(ec);
  if (accept_retry) accept_retry->cancel();
  if (sweeper) sweeper->cancel();
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(m);
    for (auto& [p, w] : sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->on_stop();
}

Server::Server(const Router& router, Limits limits) : impl_(std::make_shared<Impl>(router, limits)) {}

Server::~Server() {
  // Whether or not run() ever ran, finish what is queued: the pending accept
  // and the stop hold the server's state, which would otherwise never be freed.
  stop();
  // Every context, not only the first: the stop may have posted to a
  // connection whose thread had already run dry, and that post holds the
  // server's state in a context the state owns.
  auto drain = [this] {
    for (auto& io : impl_->ios) {
      io->restart();
      io->run();
    }
  };
  drain();
  impl_->blocking_pool.join();
  impl_->heavy_pool.join();
  impl_->scan_pool.join();
  drain();  // answers the workers handed back after their threads ended
}

int Server::bind(const std::string& host, int port) {
  auto& d = *impl_;
  beast::error_code ec;
  auto addr = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  d.acceptor.emplace(*d.ios[0]);
  d.acceptor->open(ep.protocol(), ec);
  // SO_REUSEADDR only: a second tarvexd must not share this port unnoticed.
  if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(ep, ec);
  if (!ec) d.acceptor->listen(std::max(5, d.limits.listen_backlog), ec);
  if (ec) {
    d.acceptor.reset();
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  }
  d.accept();
  if (!d.sweeper) {
    d.sweeper.emplace(*d.ios[0]);
    d.arm_sweep();
  }
  return d.acceptor->local_endpoint().port();
}

void Server::run() {
  auto& d = *impl_;
  auto loop = [&d](size_t i) {
    for (;;) {
      try {
        d.ios[i]->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvexd: network thread: %s\n", e.what());
      }
    }
  };
  std::vector<std::thread> extra;
  for (size_t i = 1; i < d.ios.size(); ++i) extra.emplace_back(loop, i);
  loop(0);
  for (auto& t : extra) t.join();
}

void Server::stop() {
  asio::post(*impl_->ios[0], [d = impl_] { d->do_stop(); });
}

void Server::observe(Observer o) { impl_->observer = std::move(o); }

ServerCounters Server::counters() const {
  auto& d = *impl_;
  ServerCounters c;
  c.open_connections = d.open;
  c.accepted = d.accepted;
  c.refused_full = d.refused_full;
  c.refused_address = d.refused_address;
  c.timed_out = d.timed_out;
  c.too_large = d.too_large;
  c.requests = d.requests;
  return c;
}

}  // namespace tarvexd::http
