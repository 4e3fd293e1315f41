// One table's reply, filed under the table of its request URL; the first
// input byte picks the id in that URL, so odd ids are covered too.
#include "fuzz/harness.h"
#include "service/highscores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  std::string id = size ? std::string(1, static_cast<char>(data[0])) : "1";
  auto records = tarvex::parse_records(std::string(reinterpret_cast<const char*>(data), size));
  if (records.size() > tarvex::max_records_per_reply) __builtin_trap();
  c.deliver(c.base() + "api_get_scoreboard.php?table=" + tarvex::form_encode(id) + "&randomInt=1", data, size);
  // The readers must answer for every rank the reply could have filled.
  for (int r = 1; r <= 3; ++r) {
    Tarvex_HS_User(id, r);
    Tarvex_HS_Score(id, r);
    Tarvex_HS_Rank(id, "a");
  }
  Tarvex_HS_Count(1);
  return 0;
}
