#pragma once
// Time-window reads of a score table without walking its ranking. Each store
// keeps, beside the ranking, one index per bucket level: rows grouped by
// `at >> shift` (buckets of 16, 256, ... 2^28 seconds), ordered by rank within
// a bucket. A window is cut into whole buckets (largest first) plus at most
// two loose ends shorter than the smallest bucket, read through the time
// index. The best `limit` rows of the window are the best of the best `limit`
// rows of each piece, so a read costs a few index seeks per level, however
// many rows the window holds.
#include <cstdint>
#include <vector>

namespace tarvexd::store {

constexpr int kBucketStep = 4;    // each level is 16 times the one below
constexpr int kBucketLevels = 7;  // shifts 4, 8, ... 28
constexpr int kBucketTop = kBucketStep * kBucketLevels;

struct WindowPiece {
  int shift = 0;       // 0: a loose range [lo, hi] read through the time index
  int64_t bucket = 0;  // the bucket number, at >> shift, when shift > 0
  int64_t lo = 0, hi = 0;
};

// The pieces of the inclusive window [lo, hi], whole buckets of the widest
// levels first. Empty when lo > hi.
std::vector<WindowPiece> window_pieces(int64_t lo, int64_t hi);

}  // namespace tarvexd::store
