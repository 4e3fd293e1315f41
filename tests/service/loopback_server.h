// A one-thread HTTP server on 127.0.0.1 for tests of the real transport: it
// records each request and answers with what the test's handler returns.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::test {

// Runs a small HTTP server on a loopback port and keeps every request it could read in full. One
// worker thread accepts a connection, reads the head and body, stores the request, calls the
// test's handler and sends its answer, then takes the next connection. The test thread and the
// worker share the list of requests under a mutex, and a stop flag that each wait checks. The
// handler runs on the worker thread, so whatever it shares with the test needs its own guard.
struct SeenRequest {
  std::string method, path, headers, body;
};

struct Answer {
  int status = 200;
  std::string body;
  bool hang = false;  // never answer (until the server stops)
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<Answer(const SeenRequest&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one and getsockname() below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, when all members are initialised, including mutex_ and seen_, which are
    // declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The order matters: the flag ends the worker's waits, join() waits for it to leave, and only
    // then is its listening socket closed.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // A port on which nothing listens.
  static int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms slices bound how long a stop goes unnoticed. A hang-up also counts as readable,
      // and recv() then reports it.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(fd_)) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    // The head may arrive in several pieces, so the search is repeated after each one.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(c)) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest r;
    std::string head = data.substr(0, head_end);
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/a".
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers = head;
    std::size_t want = 0;
    std::size_t cl = head.find("Content-Length: ");
    if (cl != std::string::npos) want = std::stoul(head.substr(cl + 16));
    // Part of the body may have come with the head; the loop reads only what is still short of
    // Content-Length.
    r.body = data.substr(head_end + 4);
    while (r.body.size() < want) {
      if (!wait_readable(c)) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      // Stored before the answer, so a client that has its reply finds its request in seen(). The
      // lock is released before the handler runs, so the handler may call seen() itself.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(r);
    }
    Answer a = handler_(r);
    if (a.hang) {
      // Holds the connection open until the client closes it or the server stops; no other
      // connection is accepted meanwhile.
      while (wait_readable(c))
        if (::recv(c, buf, sizeof buf, 0) <= 0) return;
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) +
                      " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(a.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + a.body;
    std::size_t off = 0;
    while (off < out.size()) {
      // send() may take only part of the text, hence the offset. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  std::function<Answer(const SeenRequest&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace tarvex::test
