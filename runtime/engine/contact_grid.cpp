/*
 * Files entries under the cells their boxes cover and gathers those sharing cells with a queried
 * box. Entry numbers index both entries_ and stamp_, and stay fixed until clear.
 */
#include "contact_grid.h"

#include <algorithm>

namespace hp {

void ContactGrid::clear() {
  // Only the cells filed into since the last clear: a field uses a few.
  for (int c : used_) {
    cells_[c].clear();
    in_use_[c] = 0;
  }
  used_.clear();
  entries_.clear();
  stamp_.clear();
}

int ContactGrid::add(Entity* e, const Box& b) {
  int n = static_cast<int>(entries_.size());
  entries_.push_back({e, b, false});
  stamp_.push_back(0);
  file(n);
  return n;
}

void ContactGrid::move(int entry, const Box& b) {
  // Must run before the box is replaced, since the old box tells which cells hold the entry; an
  // entry already removed is simply filed again.
  unfile(entry);
  entries_[entry].box = b;
  file(entry);
}

void ContactGrid::remove(int entry) { unfile(entry); }

void ContactGrid::file(int entry) {
  cells::each(entries_[entry].box, [&](int c) {
    if (!in_use_[c]) {
      in_use_[c] = 1;
      used_.push_back(c);
    }
    cells_[c].push_back(entry);
  });
  entries_[entry].filed = true;
}

void ContactGrid::unfile(int entry) {
  if (!entries_[entry].filed) return;
  cells::each(entries_[entry].box, [&](int c) {
    auto& list = cells_[c];
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  });
  entries_[entry].filed = false;
}

void ContactGrid::candidates(const Box& b, std::vector<int>& out) {
  out.clear();
  // Raised before the scan, so a new entry's stamp of 0 never matches; an entry met in several
  // cells is taken once.
  ++stamp_no_;
  cells::each(b, [&](int c) {
    for (int entry : cells_[c])
      if (stamp_[entry] != stamp_no_) {
        stamp_[entry] = stamp_no_;
        out.push_back(entry);
      }
  });
  // Cells yield entries in cell order; sorting restores the order of adding.
  std::sort(out.begin(), out.end());
}

}  // namespace hp
