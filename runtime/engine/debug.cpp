/*
 * Stores each message, then echoes and forwards it; at 10001 entries the oldest 5000 go.
 */
#include "debug.h"

#include <cstdio>

namespace hp {

void DebugChannel::message(const std::string& text) {
  log_.push_back(text);
  if (log_.size() > 10000) log_.erase(log_.begin(), log_.begin() + 5000);  // bounded memory
  if (echo_) std::fprintf(stderr, "%s\n", text.c_str());
  if (listener_) listener_(text);
}

}  // namespace hp
