// The reference for tarvexd's load figures: cpp-httplib with the same
// connection settings as tarvexd, answering every POST with "1".
#include <httplib.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : 256;
  httplib::Server s;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(10000);
  s.set_keep_alive_timeout(2);
  s.Post(R"(/.*)",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("1", "text/plain; charset=utf-8"); });
  // As tarvexd does: httplib's backlog of 5 drops connections in a burst.
  int listen_fd = -1;
  s.set_socket_options([&](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = sock;
  });
  int port = s.bind_to_any_port("127.0.0.1");
  if (port < 0) return 1;
  if (listen_fd >= 0) listen(listen_fd, 1024);
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  s.listen_after_bind();
}
