#pragma once
// Shared by the HTTP and process tests: a temporary folder, form bodies
// encoded as the client encodes them, a tarvexd in-process, and a tarvexd
// child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/embedded.h"
#include "stores.h"

extern char** environ;

namespace harness {

inline const std::string kToken = "t_0123456789abc";

// "u" and 12 as "u12" (written out, as GCC 12 warns wrongly on "u" + to_string).
inline std::string numbered(const char* prefix, long long n) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%lld", prefix, n);
  return buf;
}

struct TempDir {
  TempDir() {
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string tmpl = base + "/tarvexd-test-XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline std::string encode(std::string_view v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::string form(const Pairs& pairs) {
  std::string body;
  for (const auto& [k, v] : pairs) {
    if (!body.empty()) body += '&';
    body += k + "=" + encode(v);
  }
  return body;
}

struct Answer {
  int status = 0;
  std::string text;
};

inline Answer post(httplib::Client& c, const std::string& path, const std::string& body) {
  auto r = c.Post(path.c_str(), body, "application/x-www-form-urlencoded");
  if (!r) return {-1, "<no reply: " + httplib::to_string(r.error()) + ">"};
  return {r->status, r->body};
}

// One TCP connection spoken to byte by byte, from a chosen loopback address
// (127.0.0.2 is another client to the service), for what an HTTP client
// library will not do: trickle, hold still, send broken framing.
class Conn {
 public:
  explicit Conn(int port, const char* source = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Conn(Conn&& o) noexcept : fd(o.fd), in(std::move(o.in)) { o.fd = -1; }

  bool ok() const { return fd >= 0; }
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The next answer's status and body (framed by Content-Length); status -1
  // when the connection closed or nothing came within the time.
  Answer answer(int timeout_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = in.substr(0, end);
        size_t length = 0;
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        if (in.size() >= end + 4 + length) {
          Answer a{std::stoi(head.substr(9, 3)), in.substr(end + 4, length)};
          in.erase(0, end + 4 + length);
          return a;
        }
      }
      if (!fill(until)) return {-1, ""};
    }
  }

  // True when the service closes the connection within the time.
  bool closed_within(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(until)) {
    }
    return std::chrono::steady_clock::now() < until;
  }

  // True when the service has already closed the connection (no waiting).
  bool closed_now() {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  int fd = -1;
  std::string in;

 private:
  // Reads what arrives before `until`; false at the end of the stream or the time.
  bool fill(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }
};

// A whole POST request as bytes.
inline std::string post_request(const std::string& path, const std::string& body,
                                const std::string& extra_headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Lets the test process hold many sockets; false when the system allows too few.
inline bool allow_descriptors(rlim_t want) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur < want) {
    r.rlim_cur = std::min(want, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur >= want;
}

// A tarvexd inside the test process with the game kToken, on a free port, on
// a new store of the kind the run tests (stores.h).
class Server {
 public:
  explicit Server(int threads = 16, int keep_alive_s = 0)
      : Server([&] {
          tarvexd::EmbeddedOptions o;
          o.threads = threads;
          o.keep_alive_timeout_s = keep_alive_s;
          o.signups_per_address_hour = 0;  // tests sign up many accounts from 127.0.0.1
          return o;
        }()) {}
  // Every option but the database and the game from `o`; the hashing work is
  // the smallest unless `o` sets it.
  explicit Server(tarvexd::EmbeddedOptions o) {
    o.db_path = store.location;
    o.games = {{"hookpop", kToken}};
    if (!o.pwhash_ops) o.pwhash_ops = 1;  // the smallest argon2id work keeps tests fast
    if (!o.pwhash_mem) o.pwhash_mem = 8192;
    std::string err;
    svc = tarvexd::start_embedded(o, &err);
    if (!svc) throw std::runtime_error(err);
    client = std::make_unique<httplib::Client>("127.0.0.1", svc->port());
    client->set_read_timeout(10, 0);
  }
  std::string db() const { return store.location; }

  // Posts the pairs, with the game's token first, to ENDPOINT.
  std::string call(const std::string& endpoint, Pairs pairs, const std::string& token = kToken) {
    pairs.insert(pairs.begin(), {"token", token});
    return post(*client, "/" + endpoint, form(pairs)).text;
  }
  Answer raw(const std::string& path, const std::string& body) { return post(*client, path, body); }

  TempDir dir;
  teststore::Db store{dir.path, "tarvexd.db"};
  std::unique_ptr<tarvexd::EmbeddedService> svc;
  std::unique_ptr<httplib::Client> client;
};

#ifdef TARVEXD_BIN
// A tarvexd child process, given its arguments after the program name.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    std::string prog = TARVEXD_BIN;
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    fd = out[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }

  // One line of its standard output, or "" after the timeout or at its end.
  std::string line(int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return "";
      buffer.append(buf, static_cast<size_t>(n));
    }
  }
  std::string rest() {
    std::string all;
    for (std::string l; !(l = line(5000)).empty() || !buffer.empty();) all += l + "\n";
    return all;
  }

  // Waits for the exit; the exit code, or 128 + signal.
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid = -1;
  int fd = -1;
  std::string buffer;
};

// Runs tarvexd to its end and returns (exit code, standard output).
inline std::pair<int, std::string> run(const std::vector<std::string>& args) {
  Child c(args);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(c.fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return {c.wait(), out};
}

#endif  // TARVEXD_BIN

}  // namespace harness
