// The profile reply: stored as the local profile, then read back through
// every getter and the game's section readers.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  c.deliver(c.base() + "api_get_profile.php", data, size);
  Tarvex_Profile_Get_Birthday_Day();
  Tarvex_Profile_Get_Birthday_Month();
  Tarvex_Profile_Get_Birthday_Year();
  Tarvex_Profile_Get_Email();
  Tarvex_Profile_Get_Firstname();
  Tarvex_Profile_Get_JoinDate();
  Tarvex_Profile_Get_LastLogin();
  Tarvex_Profile_Key_Exists("level");
  Tarvex_Profile_Read_Real("level", 0);
  Tarvex_Profile_Read_String("name", "");
  return 0;
}
