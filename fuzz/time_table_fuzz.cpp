// A time-limited table's reply; counts add up across inputs.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  c.deliver(c.base() + "api_get_time_scoreboard.php?table=3&from=Jan+1%2C+2000+00%3A00%3A00", data, size);
  Tarvex_THS_User(3, 1);
  Tarvex_THS_Rank(3, "a");
  // Bounded so that the rank search stays cheap between inputs.
  if (Tarvex_THS_Count(3).number() > 200) Tarvex_THS_Clear(3);
  return 0;
}
