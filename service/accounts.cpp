// Accounts and avatars.
#include "service/branches.h"
#include "service/transport.h"

namespace tarvex {

void on_login(const ReplyEvent& r) {
  if (r.text == "-1") server_error_reaction();
}

void on_signup(const ReplyEvent& r) {
  if (r.text == "-1") server_error_reaction();
}

void on_check_avatar(const ReplyEvent&) {}

}  // namespace tarvex
