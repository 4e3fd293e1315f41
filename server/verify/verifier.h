#pragma once
// Plays a submitted endless run again with the game's own rules, headless and
// without a window, sound or network (the core, play and flow libraries
// only), and says whether it proves the score it came with.
//
// A run is proved when its replay is of this rules version and of the
// endless scene, starts from the ticket's seed with nothing carried in,
// names the ticket and the user it was sent under, plays to its game over
// within the budget, agrees with every digest it recorded, and ends with
// exactly the submitted coins.
#include <cstdint>
#include <memory>
#include <string>

#include "server/store/store.h"

namespace tarvexd::verify {

// What one run may cost. A hostile replay (a billion frames, a flood of
// input, a field packed with balls) stops at the first limit it reaches.
struct Budget {
  long max_frames = 60L * 60 * 60 * 2;  // two hours of play
  double max_cpu_seconds = 2.0;         // of the verifying thread
  int max_entities = 4000;              // a field's worth many times over
  size_t max_input_events = 200000;
};

// Where the game's data lives: sprite catalogue and scene files.
struct RulesData {
  std::string assets;
  std::string scenes;
};
// The build's own folders, or those installed beside the program.
RulesData default_rules_data();

struct Claim {
  std::string replay;
  std::string user_key;  // lower-case
  int64_t ticket = 0;
  uint64_t seed = 0;
  double score = 0;
};

struct Verdict {
  store::RunState state = store::RunState::Refused;
  std::string reason;  // for a refusal: "mismatch: ...", "wrong seed", "unreadable", "over budget: ..."
  long frames_played = 0;
  double coins = 0;  // the run's final coins, once it played to its end
};

class Verifier {
 public:
  // Loads the rules' data once; every verification shares it read-only.
  // Throws std::runtime_error when the data cannot be read.
  explicit Verifier(const RulesData& data, Budget budget = {});
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Thread-safe: each call plays in a game of its own. Never throws.
  Verdict verify(const Claim& c) const;
  const Budget& budget() const { return budget_; }

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  Budget budget_;
};

// The replay's reader alone, as the service uses it at the door: false with a
// message when the text is not a replay. Sets frames.
bool read_run(const std::string& text, long& frames, std::string& error);

}  // namespace tarvexd::verify
