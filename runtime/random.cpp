#include "random.h"

namespace hp {

Random::Random() { gen_.seed(std::random_device{}()); }

void Random::set_fixed_seed(std::uint64_t seed) {
  fixed_ = seed;
  derived_ = 0;
  gen_.seed(seed);
}

void Random::randomize() {
  if (fixed_) {
    // Repeatable runs: each request for a fresh seed takes the next seed of a
    // sequence fixed by the given one.
    std::seed_seq seq{static_cast<std::uint32_t>(*fixed_), static_cast<std::uint32_t>(*fixed_ >> 32),
                      static_cast<std::uint32_t>(++derived_)};
    gen_.seed(seq);
    return;
  }
  std::random_device rd;
  gen_.seed((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
}

double Random::rand_real(double n) {
  if (n <= 0) return 0;
  double r = std::uniform_real_distribution<double>(0.0, n)(gen_);
  return r < n ? r : 0.0;
}

int Random::rand_int(int n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<int>(0, n)(gen_);
}

}  // namespace hp
