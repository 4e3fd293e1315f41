/*
 * Tells which system the code was built for and whether a network interface looks usable. The
 * system is fixed at compile time; the network answer is the current game's override if set, else
 * a fresh look at the interfaces.
 */
#include "platform.h"

#include "runtime/engine/current.h"

#if defined(__linux__) || defined(__APPLE__)
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#endif

namespace hp {

// Android is tested before Linux because its compilers define __linux__ too.
OsType os_type() {
#if defined(__ANDROID__)
  return OsType::android;
#elif defined(__linux__)
  return OsType::gnu_linux;
#elif defined(_WIN32)
  return OsType::windows;
#elif defined(__APPLE__)
  return OsType::macos;
#else
  return OsType::other;
#endif
}

bool os_is_android() { return os_type() == OsType::android; }

void set_network_override(std::optional<bool> connected) { Current<PlatformHooks>::get().network_override = connected; }

bool network_connected() {
  // An override of false counts too: the test is whether one is set, not its value.
  if (const auto& o = Current<PlatformHooks>::get().network_override) return *o;
#if defined(__linux__) || defined(__APPLE__)
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    int fam = i->ifa_addr->sa_family;
    found = fam == AF_INET || fam == AF_INET6;
  }
  freeifaddrs(list);
  return found;
#else
  return true;
#endif
}

}  // namespace hp
