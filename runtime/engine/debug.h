// The debug channel: each message goes to standard error and to an in-memory
// log that tests can read.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace hp {

class DebugChannel {
 public:
  void message(const std::string& text);
  const std::vector<std::string>& log() const { return log_; }
  void clear() { log_.clear(); }
  void set_echo(bool on) { echo_ = on; }
  // Extra listener (tarvex-cli prints each message as "debug: ...").
  void set_listener(std::function<void(const std::string&)> f) { listener_ = std::move(f); }

 private:
  std::vector<std::string> log_;
  bool echo_ = true;
  std::function<void(const std::string&)> listener_;
};

}  // namespace hp
