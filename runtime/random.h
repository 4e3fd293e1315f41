// The one random source. rand_real(n) is uniform in [0, n); rand_int(n) is a
// whole number from 0 to n inclusive. A fixed seed makes every draw, and every
// request for a fresh seed, repeat from run to run.
#pragma once
#include <cstdint>
#include <optional>
#include <random>

namespace hp {

class Random {
 public:
  Random();
  void set_fixed_seed(std::uint64_t seed);  // --seed: fresh seeds become derived, repeatable
  void seed(std::uint64_t s) { gen_.seed(s); }
  void randomize();  // a fresh, unpredictable seed (or the next derived one under a fixed seed)
  double rand_real(double n);
  int rand_int(int n);
  bool fixed() const { return fixed_.has_value(); }

 private:
  std::mt19937_64 gen_;
  std::optional<std::uint64_t> fixed_;
  std::uint64_t derived_ = 0;
};

}  // namespace hp
