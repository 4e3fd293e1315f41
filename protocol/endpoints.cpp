/*
 * Scans the constant table, so a returned pointer stays valid throughout the program.
 */
#include "protocol/endpoints.h"

namespace tarvex::wire {

const Endpoint* find(std::string_view p) {
  for (const Endpoint& e : kEndpoints)
    if (e.path == p) return &e;
  return nullptr;
}

}  // namespace tarvex::wire
