// The achievements reply: both lists parsed into the maps, bounded.
#include "fuzz/harness.h"
#include "service/achievements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  auto lists = tarvex::parse_achievements(std::string(reinterpret_cast<const char*>(data), size));
  if (lists.game.size() > tarvex::max_achievements_per_reply || lists.user.size() > tarvex::max_achievements_per_reply)
    __builtin_trap();
  // State outlives one input: without emptying both maps, entries left by earlier replies could
  // push the count below past the limit of a single reply.
  tarvex::state().achievement_game.clear();
  tarvex::state().achievement_user.clear();
  c.deliver(c.base() + "api_get_achievements.php", data, size);
  if (Tarvex_Ach_Count().number() > static_cast<double>(tarvex::max_achievements_per_reply)) __builtin_trap();
  // These ids are read whether or not the reply held them, so lookups of absent ids can run too.
  for (int id = 1; id <= 3; ++id) {
    Tarvex_Ach_Has(id);
    Tarvex_Ach_Title(id);
  }
  return 0;
}
