#pragma once
// Shared by the HTTP and process tests: a temporary folder, form bodies
// encoded as the client encodes them, a tarvexd in-process, and a tarvexd
// child process.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/embedded.h"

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

// A tarvexd inside the test process with the game kToken, on a free port.
class Server {
 public:
  explicit Server(int threads = 16, int keep_alive_s = 0) {
    tarvexd::EmbeddedOptions o;
    o.db_path = dir.file("tarvexd.db");
    o.games = {{"hookpop", kToken}};
    o.threads = threads;
    o.pwhash_ops = 1;  // the smallest argon2id work keeps tests fast
    o.pwhash_mem = 8192;
    o.keep_alive_timeout_s = keep_alive_s;
    std::string err;
    svc = tarvexd::start_embedded(o, &err);
    if (!svc) throw std::runtime_error(err);
    client = std::make_unique<httplib::Client>("127.0.0.1", svc->port());
    client->set_read_timeout(10, 0);
  }
  std::string db() const { return dir.file("tarvexd.db"); }

  // Posts the pairs, with the game's token first, to ENDPOINT.
  std::string call(const std::string& endpoint, Pairs pairs, const std::string& token = kToken) {
    pairs.insert(pairs.begin(), {"token", token});
    return post(*client, "/" + endpoint, form(pairs)).text;
  }
  Answer raw(const std::string& path, const std::string& body) { return post(*client, path, body); }

  TempDir dir;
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
