/*
 * Keeps the outcome of the latest write under a mutex and prints only when it flips: a hundred
 * failures in a row give one line, with the first cause.
 */
#include "server/ops/health.h"

#include <cstdio>

namespace tarvexd::ops {

void WriteHealth::succeeded() {
  std::lock_guard lock(m_);
  if (!ok_) std::fprintf(stderr, "tarvexd: writes succeed again\n");
  ok_ = true;
}

void WriteHealth::failed(std::string_view cause) {
  std::lock_guard lock(m_);
  if (ok_)
    std::fprintf(stderr, "tarvexd: writes are failing (health: not ok): %.*s\n", static_cast<int>(cause.size()),
                 cause.data());
  ok_ = false;
}

bool WriteHealth::ok() {
  std::lock_guard lock(m_);
  return ok_;
}

}  // namespace tarvexd::ops
