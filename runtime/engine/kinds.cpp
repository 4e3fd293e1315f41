/*
 * Keeps the table of entity kinds, where a kind's id is its row index and parent ids link the rows
 * into a tree. Registering a kind or a contact handler marks the derived data stale. The next
 * contact lookup rebuilds it, resolving inheritance for every pair of kinds once, so that later
 * lookups are a single table read.
 */
#include "kinds.h"

#include <stdexcept>

namespace hp {

KindId KindRegistry::add_row(const std::string& name, KindId parent, std::function<std::unique_ptr<Entity>()> make,
                             const std::string& sprite) {
  if (by_name_.count(name)) throw std::logic_error("kind registered twice: " + name);
  KindInfo row;
  row.name = name;
  row.id = static_cast<KindId>(rows_.size());
  row.parent = parent;
  row.make = std::move(make);
  row.sprite = sprite;
  rows_.push_back(std::move(row));
  by_name_[name] = rows_.back().id;
  finalized_ = false;
  return rows_.back().id;
}

void KindRegistry::add_contact(KindId self, KindId other, ContactHandler h) {
  if (self < 0 || other < 0) throw std::logic_error("contact between unregistered kinds");
  rows_.at(self).contacts.emplace_back(other, std::move(h));
  // table_ points at handlers stored in the rows, so it has to be rebuilt after an addition before
  // it is used again.
  finalized_ = false;
}

KindId KindRegistry::find(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? -1 : it->second;
}

// A kind derives from itself, and a negative id on either side gives false.
bool KindRegistry::derives(KindId k, KindId base) const {
  if (base < 0) return false;
  for (KindId c = k; c >= 0; c = rows_[c].parent)
    if (c == base) return true;
  return false;
}

void KindRegistry::finalize() {
  const int n = size();
  for (auto& r : rows_) r.self_and_descendants.clear();
  for (KindId k = 0; k < n; ++k)
    for (KindId a = k; a >= 0; a = rows_[a].parent) {
      // With 1 derived from 0 and 2 from 1, row 0 lists 0, 1, 2 and row 1 lists 1, 2. The lists
      // are cleared above so that a rebuild does not add the same kinds twice.
      rows_[a].self_and_descendants.push_back(k);
      if (rows_[a].static_hint) rows_[k].static_hint = true;
    }
  table_.assign(static_cast<size_t>(n) * n, nullptr);
  contact_kinds_.assign(n, {});
  // A kind uses its own handler for an other kind first, then its bases';
  // within one kind the handler for the nearest base of the other kind wins.
  for (KindId self = 0; self < n; ++self) {
    for (KindId other = 0; other < n; ++other) {
      const ContactHandler* found = nullptr;
      // Own handlers come first even when less exact: one for a distant base of other beats a
      // parent's handler for other itself. For the same pair in one row, the first registered
      // wins.
      for (KindId s = self; s >= 0 && !found; s = rows_[s].parent) {
        for (KindId o = other; o >= 0 && !found; o = rows_[o].parent)
          for (auto& [k, h] : rows_[s].contacts)
            if (k == o) {
              found = &h;
              break;
            }
      }
      table_[static_cast<size_t>(self) * n + other] = found;
      if (found) contact_kinds_[self].push_back(other);
    }
  }
  finalized_ = true;
}

// Null means that neither self nor its bases handle other. Both ids must be registered ones, as
// they index the table directly.
const ContactHandler* KindRegistry::contact_handler(KindId self, KindId other) const {
  if (!finalized_) const_cast<KindRegistry*>(this)->finalize();
  return table_[static_cast<size_t>(self) * size() + other];
}

}  // namespace hp
