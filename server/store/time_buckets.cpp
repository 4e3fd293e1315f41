#include "server/store/time_buckets.h"

#include <algorithm>

namespace tarvexd::store {

std::vector<WindowPiece> window_pieces(int64_t lo, int64_t hi) {
  std::vector<WindowPiece> pieces;
  if (lo > hi) return pieces;
  // Greedy from the left: at each point the widest bucket that starts there
  // and ends inside the window; seconds no bucket fits are joined into loose
  // ranges (at most one at each end).
  int64_t at = lo;
  bool loose = false;
  while (true) {
    int shift = 0;
    for (int s = kBucketTop; s >= kBucketStep; s -= kBucketStep) {
      const int64_t width = int64_t{1} << s;
      // Aligned, and the bucket's last second still in the window (no overflow:
      // hi - at >= width - 1 is tested by subtraction).
      if ((at & (width - 1)) == 0 && hi - at >= width - 1) {
        shift = s;
        break;
      }
    }
    if (shift == 0) {
      if (loose)
        pieces.back().hi = at;
      else
        pieces.push_back({0, 0, at, at});
      loose = true;
    } else {
      pieces.push_back({shift, at >> shift, at, at + ((int64_t{1} << shift) - 1)});
      loose = false;
    }
    const int64_t last = pieces.back().hi;
    if (last >= hi) break;
    at = last + 1;
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const WindowPiece& a, const WindowPiece& b) { return a.shift > b.shift; });
  return pieces;
}

}  // namespace tarvexd::store
