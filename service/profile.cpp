// The logged-in user's profile document: its local copy and its upload.
#include "service/agent.h"
#include "service/branches.h"
#include "service/transport.h"

namespace tarvex {

void on_get_profile(const ReplyEvent& r) {
  if (r.text == "-1") server_error_reaction();
}

void on_upload_profile(const ReplyEvent&) {}

void profile_upload_step(TarvexObject&) {}

}  // namespace tarvex
