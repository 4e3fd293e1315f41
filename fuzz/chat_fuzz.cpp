// The chat reply: 30 chunks at most, each into a slot of the room it names,
// whatever rooms and however many chunks the reply holds.
#include "fuzz/harness.h"
#include "service/stats_chat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  auto chunks = tarvex::parse_chat(std::string(reinterpret_cast<const char*>(data), size));
  if (chunks.size() > 30) __builtin_trap();
  c.deliver(c.base() + "api_chat_get.php", data, size);
  for (double room : {0.0, 1.0, 999.0, 1000.0})
    for (double slot : {0.0, 1.0, 30.0, 31.0}) {
      Tarvex_Chat_Line(room, slot);
      Tarvex_Chat_Timestamp(room, slot);
    }
  Tarvex_Chat_Update(1);
  return 0;
}
