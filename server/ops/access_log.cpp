/*
 * Formats one line per request and appends it to a file or to standard error. The constructor
 * picks the stream once; write() prepares the time and the quoted path before taking the lock,
 * then prints and flushes under it, so lines from several threads do not mix.
 */
#include "server/ops/access_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tarvexd::ops {

std::string quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      // A newline, 0x0a, becomes the four characters \x0a: its halves 0 and 10 each pick a digit
      // from hex. c is unsigned so that bytes from 0x80 up cannot give a negative index.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

AccessLog::AccessLog(const std::string& where) {
  if (where.empty()) return;
  if (where == "-") {
    out_ = stderr;
    return;
  }
  out_ = std::fopen(where.c_str(), "a");
  if (!out_) throw std::runtime_error("cannot open the access log " + where + ": " + std::strerror(errno));
  // Set only for a stream opened here, so the destructor leaves stderr open.
  owned_ = true;
}

AccessLog::~AccessLog() {
  if (owned_) std::fclose(out_);
}

void AccessLog::write(std::string_view peer, std::string_view method, std::string_view path, std::string_view endpoint,
                      int status, size_t bytes, double seconds) {
  if (!out_) return;
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string p = quoted(path);
  std::lock_guard l(m_);
  std::fprintf(out_, "time=%s.%03dZ peer=%.*s method=%.*s path=%s endpoint=%.*s status=%d bytes=%zu ms=%.3f\n", when,
               ms, static_cast<int>(peer.size()), peer.data(), static_cast<int>(method.size()), method.data(),
               p.c_str(), static_cast<int>(endpoint.size()), endpoint.data(), status, bytes, seconds * 1000);
  std::fflush(out_);
}

}  // namespace tarvexd::ops
