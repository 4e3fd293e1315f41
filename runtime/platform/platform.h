// Questions about the machine the game runs on.
#pragma once
#include <optional>

namespace hp {

enum class OsType { gnu_linux, windows, macos, android, other };

OsType os_type();
bool os_is_android();

// True when an interface other than loopback is up and has an address,
// unless an override says otherwise (--offline forces false).
bool network_connected();
void set_network_override(std::optional<bool> connected);

// What a game may say about the machine in place of asking it; one per game.
struct PlatformHooks {
  std::optional<bool> network_override;
};

}  // namespace hp
