// Statistics and chat.
#include "service/branches.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

void on_stats(const ReplyEvent& r) {
  if (r.text == "-1") {
    // A failed statistics fetch leaves the stores and the readiness as they are.
    server_error_reaction();
    return;
  }
  // The statistics entries are not stored yet; every other reply makes the
  // client ready.
  ready_transition();
}

void on_chat_get(const ReplyEvent&) {}

void on_submit_stat(const ReplyEvent&) {}

}  // namespace tarvex

using namespace tarvex;

void Tarvex_Chat_Update(const Value& room) {
  if (!ready()) {
    set_error(1, 4);
    debug("Tarvexium API is not yet ready!");
    return;
  }
  double n = room.number();
  if (!(n > 0 && n < chat_rooms - 1)) {
    debug("SlotID/RoomID out of bounds.");
    return;
  }
  post("api_chat_get.php", {{"token", state().api_token},
                            {"limiter", state().chat_timestamp_at(static_cast<int>(n), 1)},
                            {"room", room.number()}});
}
