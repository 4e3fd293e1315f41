// The shared INI reply: stored as the local copy, then read back through
// every reader; the first input byte picks the names read.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  c.deliver(c.base() + "api_get_ini.php", data, size);
  std::string name = size ? std::string(1, static_cast<char>(data[0] % 26 + 'a')) : "a";
  Tarvex_INI_Read_Real(name, name, 0);
  Tarvex_INI_Read_String(name, name, "");
  Tarvex_INI_Key_Exists(name, name);
  Tarvex_INI_Section_Exists(name);
  return 0;
}
