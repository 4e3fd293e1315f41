// The statistics reply: play count, users playing, custom values and the
// server date-time, bounded.
#include "fuzz/harness.h"
#include "service/stats_chat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  auto entries = tarvex::parse_stats(std::string(reinterpret_cast<const char*>(data), size));
  if (entries.size() > tarvex::max_stats_entries) __builtin_trap();
  c.deliver(c.base() + "api_get_stats.php", data, size);
  if (tarvex::state().user_playing_array.size() > tarvex::max_stats_entries) __builtin_trap();
  Tarvex_Stats_Plays();
  for (int i = 0; i <= 2; ++i) {
    Tarvex_Stats_User_Playing(i);
    Tarvex_Stats_Get(i);
    Tarvex_Stats_Increase(i, 1);
  }
  Tarvex_Server_Datetime();
  return 0;
}
