// A submitted run: the service's reader at the door, then the verifier with
// the claim the run makes of itself (its seed, ticket, player and, from the
// last input byte, a score), so that inputs reach the simulation. Whatever
// the input, the verifier answers within its budget and never throws.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/verify/verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvexd::verify;
  static const Verifier verifier = [] {
    Budget b;
    b.max_frames = 20000;  // a fuzz input is not an hour of play
    b.max_cpu_seconds = 1;
    RulesData data = default_rules_data();
    // A fuzz build may not have made the sprite catalogue: another build's will do.
    if (const char* a = std::getenv("HOOKPOP_RULES_ASSETS")) data.assets = a;
    return Verifier(data, b);
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  long frames = 0;
  std::string why;
  const bool readable = read_run(text, frames, why);
  Claim c;
  c.replay = text;
  c.score = size ? data[size - 1] % 8 : 0;
  // The claim the run would come with: its own random root as the seed.
  if (auto at = text.find("\nrandom "); at != std::string::npos)
    c.seed = std::strtoull(text.c_str() + at + 8, nullptr, 16);
  if (auto at = text.find("\nticket "); at != std::string::npos)
    c.ticket = std::strtoll(text.c_str() + at + 8, nullptr, 10);
  if (auto at = text.find("\nplayer "); at != std::string::npos) {
    size_t end = text.find('\n', at + 8);
    c.user_key = text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
    for (char& ch : c.user_key)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  Verdict v = verifier.verify(c);
  if (!readable && v.reason.rfind("unreadable", 0) != 0) __builtin_trap();
  if (v.frames_played > verifier.budget().max_frames + 256) __builtin_trap();
  return 0;
}
