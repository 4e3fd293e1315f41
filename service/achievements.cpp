// Achievements: the game's list and the user's earned ones.
#include "service/branches.h"
#include "service/transport.h"

namespace tarvex {

void on_achievements(const ReplyEvent& r) {
  // The list itself is not parsed yet; a server error is still reported, and
  // the start-up chain goes on after any reply.
  if (r.text == "-1") server_error_reaction();
  link_after_achievements();
}

}  // namespace tarvex
