#include "server/protocol/reply_cache.h"

#include <mutex>

namespace tarvexd::protocol {

uint64_t TableVersions::of(int64_t game, int table) const {
  std::shared_lock l(m_);
  auto it = tables_.find({game, table});
  return (all_ << 32) + (it == tables_.end() ? 0 : it->second);
}

void TableVersions::bump(int64_t game, int table) {
  {
    std::unique_lock l(m_);
    ++tables_[{game, table}];
  }
  ++changes_;  // after the version: a reader that sees this count sees the version too
}

void TableVersions::bump_all() {
  {
    std::unique_lock l(m_);
    ++all_;
  }
  ++changes_;
}

namespace {
std::atomic<uint64_t> next_cache_id{1};
}  // namespace

ReplyCache::ReplyCache(TableVersions& versions) : id_(next_cache_id.fetch_add(1)), versions_(versions) {}

void ReplyCache::set_live(bool live) {
  if (live) versions_.bump_all();
  live_.store(live);
  if (!live) versions_.bump_all();  // a reply kept while this was turned off is of no use
  ++kept_;
}

std::shared_ptr<const std::string> ReplyCache::find(int64_t game, int table) const {
  // The reply this thread found last, while nothing has changed since.
  struct Last {
    uint64_t cache = 0, stamp = 0;
    int64_t game = 0;
    int table = 0;
    std::shared_ptr<const std::string> text;  // this thread's own copy
  };
  thread_local Last last;
  if (!live_.load()) return nullptr;
  // Read before the look-up: a change after it makes this copy stale.
  const uint64_t now = stamp();
  if (last.text && last.cache == id_ && last.stamp == now && last.game == game && last.table == table) return last.text;
  auto found = find_locked(game, table);
  if (!found) return nullptr;
  last = {id_, now, game, table, std::make_shared<const std::string>(*found)};
  return last.text;
}

std::shared_ptr<const std::string> ReplyCache::find_locked(int64_t game, int table) const {
  const uint64_t now = versions_.of(game, table);
  std::shared_lock l(m_);
  auto it = entries_.find({game, table});
  if (it == entries_.end() || it->second.version != now) return nullptr;
  return it->second.text;
}

void ReplyCache::keep(int64_t game, int table, uint64_t version, std::string text) {
  if (!live_.load()) return;
  std::unique_lock l(m_);
  // Tables are few (nine a game); a flood of games is bounded all the same.
  if (entries_.size() > 100000) entries_.clear();
  auto& e = entries_[{game, table}];
  if (e.version > version && e.text) return;  // a newer reply is in already
  e.version = version;
  e.text = std::make_shared<const std::string>(std::move(text));
  ++kept_;
}

}  // namespace tarvexd::protocol
