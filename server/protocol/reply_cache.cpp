#include "server/protocol/reply_cache.h"

#include <mutex>

namespace tarvexd::protocol {

uint64_t TableVersions::of(int64_t game, int table) const {
  std::shared_lock l(m_);
  auto it = tables_.find({game, table});
  return (all_ << 32) + (it == tables_.end() ? 0 : it->second);
}

void TableVersions::bump(int64_t game, int table) {
  std::unique_lock l(m_);
  ++tables_[{game, table}];
}

void TableVersions::bump_all() {
  std::unique_lock l(m_);
  ++all_;
}

void ReplyCache::set_live(bool live) {
  if (live) versions_.bump_all();
  live_.store(live);
  if (!live) versions_.bump_all();  // a reply kept while this was turned off is of no use
}

std::shared_ptr<const std::string> ReplyCache::find(int64_t game, int table) const {
  if (!live_.load()) return nullptr;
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
}

}  // namespace tarvexd::protocol
