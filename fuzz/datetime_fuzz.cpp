// The service's date-time text: whatever parses must print back to a text
// that parses to the same value.
#include "fuzz/harness.h"
#include "service/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvex::fuzz::Client::get();  // a runtime for the debug channel
  std::string s(reinterpret_cast<const char*>(data), size);
  Value v = Tarvex_Backend_ServerToClient_Datetime(s);
  if (auto parsed = tarvex::parse_server_datetime(s)) {
    auto again = tarvex::parse_server_datetime(tarvex::server_datetime_text(*parsed));
    if (!again || *again != *parsed) __builtin_trap();
  }
  Tarvex_Backend_ClientToServer_Datetime(s);
  Tarvex_Backend_ClientToServer_Datetime(v);
  hp::rt().debug().clear();
  return 0;
}
