// The HTTP layer under a hostile crowd: idle and trickling clients, caps on
// connections, deadlines, and bodies past the limit in every encoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "harness.h"

using harness::Conn;
using harness::kToken;

namespace {

const std::string kVersionBody = "token=" + kToken + "&version=3.5.1";

tarvexd::EmbeddedOptions options() {
  tarvexd::EmbeddedOptions o;
  o.threads = 2;
  return o;
}

// zlib's compress with the given window bits: 16 + 15 gzip, 15 zlib, -15 raw.
std::string squeeze(const std::string& in, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    size_t n = std::min(piece, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string request_with(const std::string& path, const std::string& headers, const std::string& framed_body) {
  std::string type =
      headers.find("Content-Type:") == std::string::npos ? "Content-Type: application/x-www-form-urlencoded\r\n" : "";
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\n" + type + headers + "\r\n" + framed_body;
}

TEST(Connections, AnswersANewClientAtOnceBesideIdleAndTricklingCrowds) {
  // Two network threads, a thousand idle keep-alive clients and more
  // trickling senders than any thread pool would have: a new client is still
  // answered at once, because no connection holds a thread.
  constexpr int kIdle = 1000, kSlow = 300;
  if (!harness::allow_descriptors(2 * (kIdle + kSlow) + 200)) GTEST_SKIP() << "too few file descriptors allowed";
  auto o = options();
  o.keep_alive_timeout_s = 60;
  o.request_timeout_s = 60;
  o.max_connections_per_address = 0;
  harness::Server s(o);
  const int port = s.svc->port();

  std::vector<Conn> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(port);
    ASSERT_TRUE(idle.back().ok()) << i;
  }
  // Keep-alive clients that have been answered once and then went quiet.
  for (int i = 0; i < kIdle; i += 10) {
    ASSERT_TRUE(idle[i].send(harness::post_request("/api_check_version.php", kVersionBody)));
    ASSERT_EQ(idle[i].answer().status, 200);
  }
  std::vector<Conn> slow;
  const std::string partial = "POST /api_get_stats.php HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\ntoken=";
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(port);
    ASSERT_TRUE(slow.back().ok());
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (size_t k = 0; k < partial.size() && !done; ++k) {
      for (auto& c : slow) c.send(partial.substr(k, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // The trickled requests never complete, so a server that gives each
  // connection a thread from a pool never gets to these at all.
  for (int i = 0; i < 7; ++i) {
    Conn c(port);
    ASSERT_TRUE(c.send(harness::post_request("/api_check_version.php", kVersionBody)));
    EXPECT_EQ(c.answer().text, "3.5.1") << i;
  }
  done = true;
  trickle.join();
  // And it answered them beside the crowd, not by dropping it.
  int dropped = 0;
  for (auto& c : slow) dropped += c.closed_now() ? 1 : 0;
  for (int i = 0; i < kIdle; i += 10) dropped += idle[static_cast<size_t>(i)].closed_now() ? 1 : 0;
  EXPECT_EQ(dropped, 0);
}

TEST(Connections, RequestDeadlineAndIdleTimeoutCloseSlowAndSilentClients) {
  auto o = options();
  o.keep_alive_timeout_s = 1;
  o.request_timeout_s = 1;
  harness::Server s(o);
  const std::string full = harness::post_request("/api_check_version.php", kVersionBody);
  struct Case {
    const char* what;
    size_t sent_at_once;  // of `full`; the rest trickles a byte every 100 ms
  } cases[] = {
      {"silent after connecting", 0},
      {"trickling its headers", 5},
      {"trickling its body", full.size() - 10},
  };
  for (const auto& c : cases) {
    Conn conn(s.svc->port());
    ASSERT_TRUE(conn.send(full.substr(0, c.sent_at_once)));
    std::atomic<bool> stop{false};
    std::thread t([&] {
      for (size_t k = c.sent_at_once + 1; k < full.size() && c.sent_at_once > 0 && !stop; ++k) {
        if (!conn.send(full.substr(k - 1, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    // Per-read timeouts would keep a trickling client for as long as it likes.
    EXPECT_TRUE(conn.closed_within(5000)) << c.what;
    stop = true;
    t.join();
  }
  // An answered keep-alive connection is closed once it idles past the timeout.
  Conn kept(s.svc->port());
  ASSERT_TRUE(kept.send(full));
  EXPECT_EQ(kept.answer().text, "3.5.1");
  EXPECT_TRUE(kept.closed_within(5000));
}

TEST(Connections, CapsRefuseCleanlyAndFreeTheirPlaceOnClose) {
  struct Case {
    const char* what;
    int max_connections;
    int per_address;
    bool other_address_gets_in;
  } cases[] = {
      {"per address", 100, 3, true},
      // Connections that have not been answered yet are not idle keep-alive
      // ones: none makes room.
      {"in all", 3, 0, false},
  };
  for (const auto& c : cases) {
    auto o = options();
    o.max_connections = c.max_connections;
    o.max_connections_per_address = c.per_address;
    harness::Server s(o);
    const int port = s.svc->port();
    std::vector<Conn> held;
    for (int i = 0; i < 3; ++i) {
      held.emplace_back(port);
      ASSERT_TRUE(held.back().ok()) << c.what;
    }
    Conn over(port);
    EXPECT_EQ(over.answer(2000).status, 503) << c.what;
    EXPECT_TRUE(over.closed_within(2000)) << c.what;

    Conn other(port, "127.0.0.2");
    other.send(harness::post_request("/api_check_version.php", kVersionBody));
    EXPECT_EQ(other.answer(2000).status, c.other_address_gets_in ? 200 : 503) << c.what;

    held.pop_back();  // a place comes free
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      Conn again(port);
      again.send(harness::post_request("/api_check_version.php", kVersionBody));
      served = again.answer(2000).text == "3.5.1";
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served) << c.what;
  }
}

// A request begun and not finished within the request time is answered 408
// (a body shorter than its Content-Length, a header never ended), not dropped.
TEST(Connections, AnUnfinishedRequestIsAnswered408) {
  auto o = options();
  o.request_timeout_s = 1;
  harness::Server s(o);
  const std::string header_only =
      "POST /api_check_version.php HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  for (const std::string& sent : {header_only + "Content-Length: 100\r\n\r\n" + kVersionBody, header_only}) {
    Conn c(s.svc->port());
    ASSERT_TRUE(c.send(sent));
    auto a = c.answer(8000);
    EXPECT_EQ(a.status, 408) << sent;
    EXPECT_TRUE(c.closed_within(5000));
  }
}

// An HTTP/1.0 client asking to keep the connection is told that it is kept,
// or it waits for the close on every request.
TEST(Connections, Http10KeepAliveIsAnsweredAsKept) {
  harness::Server s(options());
  Conn c(s.svc->port());
  const std::string body = kVersionBody;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        c.send("POST /api_check_version.php HTTP/1.0\r\nConnection: Keep-Alive\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body));
    auto a = c.answer();
    EXPECT_EQ(a.text, "3.5.1") << i;
  }
  // The answers' heads said so: read one more and look at it whole.
  ASSERT_TRUE(
      c.send("POST /api_check_version.php HTTP/1.0\r\nConnection: keep-alive\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body));
  for (int i = 0; i < 200 && c.in.find("\r\n\r\n") == std::string::npos; ++i) {
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      c.in.append(buf, static_cast<size_t>(n));
    }
  }
  std::string head = c.in.substr(0, c.in.find("\r\n\r\n"));
  std::string lower = head;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(lower.find("\r\nconnection: keep-alive"), std::string::npos) << head;
  // And one without the ask is closed after its answer, as 1.0 expects.
  Conn plain(s.svc->port());
  ASSERT_TRUE(
      plain.send("POST /api_check_version.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(plain.answer().text, "3.5.1");
  EXPECT_TRUE(plain.closed_within(5000));
}

// At the cap a new client is let in by closing the connection that has been
// idle longest, instead of being refused while idle keep-alive ones sit there.
TEST(Connections, AtTheCapTheOldestIdleConnectionMakesRoom) {
  auto o = options();
  o.max_connections = 3;
  o.max_connections_per_address = 0;
  harness::Server s(o);
  const int port = s.svc->port();
  std::vector<Conn> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(port);
    ASSERT_TRUE(idle.back().send(harness::post_request("/api_check_version.php", kVersionBody)));
    ASSERT_EQ(idle.back().answer().status, 200);
  }
  std::vector<Conn> newcomers;  // kept open, so each one needs a place made
  for (int i = 0; i < 2; ++i) {
    Conn& newcomer = newcomers.emplace_back(port);
    ASSERT_TRUE(newcomer.send(harness::post_request("/api_check_version.php", kVersionBody)));
    EXPECT_EQ(newcomer.answer().text, "3.5.1") << i;
    EXPECT_TRUE(idle[static_cast<size_t>(i)].closed_within(5000)) << i;  // the oldest idle went, in turn
  }
  // The one idle since longest of those left is still served.
  ASSERT_TRUE(idle[2].send(harness::post_request("/api_check_version.php", kVersionBody)));
  EXPECT_EQ(idle[2].answer().text, "3.5.1");
}

TEST(Connections, BodiesPastTheLimitAreRefusedInEveryEncoding) {
  auto o = options();
  o.max_body_bytes = 64 * 1024;
  harness::Server s(o);
  // A form that is valid, so only its size can be the reason for a refusal.
  std::string big = kVersionBody + "&pad=" + std::string(200 * 1024, 'a');
  std::string small = kVersionBody + "&pad=" + std::string(1000, 'a');
  struct Case {
    const char* what;
    std::string headers;
    std::string framed;
    int status;
    const char* text;
  } cases[] = {
      {"Content-Length over", "Content-Length: " + std::to_string(big.size()) + "\r\n", big, 413, "0"},
      {"Content-Length over, waiting for 100-continue",
       "Expect: 100-continue\r\nContent-Length: " + std::to_string(big.size()) + "\r\n", "", 413, "0"},
      {"chunked over", "Transfer-Encoding: chunked\r\n", chunked(big, 4096), 413, "0"},
      {"gzip inflating past it",
       "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(squeeze(big, 31).size()) + "\r\n",
       squeeze(big, 31), 413, "0"},
      {"gzip chunked inflating past it", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunked(squeeze(big, 31), 100), 413, "0"},
      {"deflate inflating past it",
       "Content-Encoding: deflate\r\nContent-Length: " + std::to_string(squeeze(big, 15).size()) + "\r\n",
       squeeze(big, 15), 413, "0"},
      {"multipart", "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 5\r\n", "--x--", 415, "0"},
      {"an encoding the service does not read", "Content-Encoding: br\r\nContent-Length: 5\r\n", "aaaaa", 415, "0"},
      {"gzip that is not gzip", "Content-Encoding: gzip\r\nContent-Length: 5\r\n", "aaaaa", 400, "0"},
      // Within the limit every encoding is read.
      {"small chunked", "Transfer-Encoding: chunked\r\n", chunked(small, 300), 200, "3.5.1"},
      {"small gzip", "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(squeeze(small, 31).size()) + "\r\n",
       squeeze(small, 31), 200, "3.5.1"},
      {"small raw deflate",
       "Content-Encoding: deflate\r\nContent-Length: " + std::to_string(squeeze(small, -15).size()) + "\r\n",
       squeeze(small, -15), 200, "3.5.1"},
  };
  for (const auto& c : cases) {
    Conn conn(s.svc->port());
    // The sender may be cut off mid-body; the refusal must reach it anyway.
    std::thread sender([&] { conn.send(request_with("/api_check_version.php", c.headers, c.framed)); });
    auto a = conn.answer();
    sender.join();
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.text, c.text) << c.what;
  }
  // The protocol's refusal where the client reads one: "-1" on the stats read.
  Conn conn(s.svc->port());
  conn.send(request_with("/api_get_stats.php", "Transfer-Encoding: chunked\r\n", chunked(big, 8192)));
  auto a = conn.answer();
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.text, "-1");
}

TEST(Connections, PipelinedAndExpectingRequestsAreEachAnswered) {
  harness::Server s(options());
  Conn conn(s.svc->port());
  std::string one = harness::post_request("/api_check_version.php", kVersionBody);
  ASSERT_TRUE(conn.send(one + one + one));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.answer().text, "3.5.1") << i;

  ASSERT_TRUE(conn.send(
      request_with("/api_check_version.php",
                   "Expect: 100-continue\r\nContent-Length: " + std::to_string(kVersionBody.size()) + "\r\n", "")));
  EXPECT_EQ(conn.answer().status, 100);
  ASSERT_TRUE(conn.send(kVersionBody));
  EXPECT_EQ(conn.answer().text, "3.5.1");

  // Garbage in place of a request line: refused, and the service goes on.
  Conn bad(s.svc->port());
  bad.send("\x01\x02 nonsense\r\n\r\n");
  EXPECT_EQ(bad.answer().status, 400);
  EXPECT_EQ(s.call("api_check_version.php", {{"version", "1"}}), "3.5.1");
}

}  // namespace
