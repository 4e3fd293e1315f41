// A random source. rand_real(n) is uniform in [0, n); rand_int(n) is a whole
// number from 0 to n inclusive. The generator and both mappings are our own
// (xoshiro256** seeded through splitmix64; reals from the top 53 bits, whole
// numbers by rejection), so a seed gives the same draws on every platform and
// standard library: a stored replay holds anywhere.
//
// Every fresh seed is derived from a root and a count of requests. Under
// --seed the root is that seed; otherwise it is taken from the system once, so
// each run is unpredictable and yet its state can be written down and
// restored (replays of runs the player did not seed).
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace hp {

class Random {
 public:
  Random();                                 // an unpredictable root
  void set_fixed_seed(std::uint64_t seed);  // --seed: fresh seeds become derived, repeatable
  void seed(std::uint64_t s);               // restart the stream from s (tests, layouts)
  void randomize();                         // the next fresh seed derived from the root
  double rand_real(double n);
  int rand_int(int n);
  std::uint64_t next();  // the raw 64-bit stream
  bool fixed() const { return fixed_; }
  std::uint64_t root() const { return root_; }

  // The whole state as text (root, count of fresh seeds, generator words, in
  // hex), and back; restore is false on text that is not such a state.
  std::string state_text() const;
  bool restore(const std::string& text);

 private:
  std::array<std::uint64_t, 4> s_{};
  std::uint64_t root_ = 0;
  std::uint64_t derived_ = 0;
  bool fixed_ = false;
};

}  // namespace hp
