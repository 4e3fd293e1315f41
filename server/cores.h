#pragma once
// The cores this process may run on: a server pinned to a few (taskset, a
// container's cpuset) sees them here, where the machine's count would have
// its threads take turns on the few.
#include <algorithm>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif

namespace tarvexd {

inline int usable_cores() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  return std::max(1, cores);
}

}  // namespace tarvexd
