#pragma once
// Replies to whole-table reads, kept per table until a write changes it.
// Every table has a version; a write bumps it once committed, and a reply
// is kept under the version read before its query, so a reply that raced a
// write is never served after it. Invalidation is by version alone, so a
// source of changes from elsewhere (another server on the same database)
// plugs in by calling bump() or bump_all() as it learns of them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tarvexd::protocol {

class TableVersions {
 public:
  uint64_t of(int64_t game, int table) const;
  // After a write to the table has been committed.
  void bump(int64_t game, int table);
  // After a write that may touch any table (a sign-up removing a guest's
  // rows everywhere, pruning), or news of changes that name none.
  void bump_all();
  // Counts every bump of any table: while it stands still, no version moved.
  uint64_t changes() const { return changes_.load(); }

 private:
  std::atomic<uint64_t> changes_{0};
  mutable std::shared_mutex m_;
  std::map<std::pair<int64_t, int>, uint64_t> tables_;
  uint64_t all_ = 0;  // in the high half of every version
};

class ReplyCache {
 public:
  explicit ReplyCache(TableVersions& versions);
  // The kept reply, when it is of the table's current version; else null.
  // A thread that reads the same table again, with no write or keep since,
  // takes its own copy of the reply without a lock: the threads then share
  // no lock and no reference count on the way.
  std::shared_ptr<const std::string> find(int64_t game, int table) const;
  // Keeps `text`, read after `version` was current.
  void keep(int64_t game, int table, uint64_t version, std::string text);
  TableVersions& versions() { return versions_; }
  // Off while changes made elsewhere may go unheard: nothing is served or
  // kept. Turned on, every kept reply is dropped first.
  void set_live(bool live);

 private:
  struct Entry {
    uint64_t version = 0;
    std::shared_ptr<const std::string> text;  // shared with the answers being written
  };
  std::shared_ptr<const std::string> find_locked(int64_t game, int table) const;
  // Changes that may alter what find() returns: a table's version moved, a
  // reply was kept, the cache was turned on or off.
  uint64_t stamp() const { return versions_.changes() + kept_.load(); }

  const uint64_t id_;  // this cache's, so a thread's copy is never another cache's
  TableVersions& versions_;
  std::atomic<uint64_t> kept_{0};
  mutable std::shared_mutex m_;
  std::map<std::pair<int64_t, int>, Entry> entries_;
  std::atomic<bool> live_{true};
};

}  // namespace tarvexd::protocol
