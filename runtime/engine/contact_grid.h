// The contact pass's broadphase: entities filed under the hashed cells their
// boxes cover, so that a collider meets only the entities near it. An entry
// that moves during the pass is filed again under its new cells.
#pragma once
#include <cstdint>
#include <vector>

#include "boxes.h"

namespace hp {

class ContactGrid {
 public:
  void clear();
  // Files e under b's cells; entries are numbered in the order they come.
  int add(Entity* e, const Box& b);
  // Files an entry under the cells of its new box, or under none.
  void move(int entry, const Box& b);
  void remove(int entry);
  // Every entry filed under one of b's cells, each once, in ascending order.
  void candidates(const Box& b, std::vector<int>& out);
  Entity* entity(int entry) const { return entries_[entry].e; }
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    Entity* e;
    Box box;
    bool filed;
  };
  void file(int entry);
  void unfile(int entry);
  std::vector<std::vector<int>> cells_ = std::vector<std::vector<int>>(cells::count);
  std::vector<int> used_;  // cells filed into since the last clear
  std::vector<char> in_use_ = std::vector<char>(cells::count, 0);
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> stamp_;
  std::uint64_t stamp_no_ = 0;
};

}  // namespace hp
