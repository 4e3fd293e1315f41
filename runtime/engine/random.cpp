#include "random.h"

#include <cinttypes>
#include <cstdio>
#include <random>
#include <sstream>

namespace hp {

namespace {
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

Random::Random() {
  std::random_device rd;  // only the root comes from the system, never a draw
  root_ = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  seed(root_);
}

void Random::set_fixed_seed(std::uint64_t seed_value) {
  fixed_ = true;
  root_ = seed_value;
  derived_ = 0;
  seed(seed_value);
}

void Random::seed(std::uint64_t v) {
  std::uint64_t x = v;
  for (auto& w : s_) w = splitmix64(x);
}

void Random::randomize() {
  // Root and count mixed apart, so neighbouring counts give unrelated streams.
  std::uint64_t x = root_ ^ (0xd1b54a32d192ed03ULL * ++derived_);
  seed(splitmix64(x));
}

std::uint64_t Random::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Random::rand_real(double n) {
  if (n <= 0) return 0;
  // 53 random bits make an exact double in [0, 1); the product can round up
  // to n itself, which the range excludes.
  double r = static_cast<double>(next() >> 11) * 0x1.0p-53 * n;
  return r < n ? r : 0.0;
}

int Random::rand_int(int n) {
  if (n <= 0) return 0;
  // Rejection keeps every value of 0..n equally likely.
  const std::uint64_t range = static_cast<std::uint64_t>(n) + 1;
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  std::uint64_t v;
  do v = next();
  while (v >= limit);
  return static_cast<int>(v % range);
}

std::string Random::state_text() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%016" PRIx64 " %" PRIu64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64,
                root_, derived_, s_[0], s_[1], s_[2], s_[3]);
  return buf;
}

bool Random::restore(const std::string& text) {
  std::istringstream in(text);
  std::uint64_t root, derived;
  std::array<std::uint64_t, 4> s;
  in >> std::hex >> root >> std::dec >> derived >> std::hex >> s[0] >> s[1] >> s[2] >> s[3];
  if (in.fail()) return false;
  std::string rest;
  if (in >> rest) return false;
  if ((s[0] | s[1] | s[2] | s[3]) == 0) return false;  // xoshiro never reaches the all-zero state
  root_ = root;
  derived_ = derived;
  s_ = s;
  fixed_ = true;  // a restored stream goes on as the recorded one did
  return true;
}

}  // namespace hp
