// The shared INI document of the game: its local copy and its upload.
#include "service/agent.h"
#include "service/branches.h"
#include "service/transport.h"

namespace tarvex {

void on_get_ini(const ReplyEvent& r) {
  // The document is not stored yet; the start-up chain goes on after any reply.
  if (r.text == "-1") server_error_reaction();
  link_after_ini();
}

void on_upload_ini(const ReplyEvent&) {}

// No writes are queued while the INI routines are not built, so there is
// never an upload under way.
void shared_ini_upload_step(TarvexObject&) {}

}  // namespace tarvex
