// The table list reply: ids taken from the text and a request per table.
#include "fuzz/harness.h"
#include "service/highscores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& c = tarvex::fuzz::Client::get();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto ids = tarvex::parse_table_list(text);
  if (ids.size() > tarvex::max_listed_tables) __builtin_trap();
  c.deliver(c.base() + "api_get_scoreboard_amount.php", data, size);
  return 0;
}
