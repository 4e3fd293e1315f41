#pragma once
// One line per request, in logfmt: when, who, what and how it went. It holds
// no secrets: the path is logged without its query, and never a body (tokens,
// passwords and checksums travel in bodies).
//   time=2026-12-24T01:02:03.456Z peer=127.0.0.1 method=POST path="/api_get_stats.php"
//   endpoint=api_get_stats.php status=200 bytes=57 ms=0.412
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvexd::ops {

class AccessLog {
 public:
  // "-" is standard error; "" logs nothing. Throws when the file cannot be opened.
  explicit AccessLog(const std::string& where);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  bool on() const { return out_ != nullptr; }
  void write(std::string_view peer, std::string_view method, std::string_view path, std::string_view endpoint,
             int status, size_t bytes, double seconds);

 private:
  std::mutex m_;
  FILE* out_ = nullptr;
  bool owned_ = false;
};

// The path as a quoted logfmt value: quotes, backslashes and bytes outside
// printable ASCII escaped, so a request cannot forge a line or a field.
std::string quoted(std::string_view s);

}  // namespace tarvexd::ops
