#include "server/store/rules.h"

namespace tarvexd::store::rules {

std::optional<SubmissionWrite> decide(const ScoreSubmission& s, const SubmissionView& v, bool create_missing) {
  // No guest row lands under a registered name.
  if (s.guest && v.name_registered) return std::nullopt;
  SubmissionWrite w;
  bool descending = true;
  if (v.descending) {
    descending = *v.descending;
  } else {
    if (!create_missing) return std::nullopt;
    w.create_table = true;
  }
  w.rank_key = rank_key_of(s.score, descending);
  switch (s.rule) {
    case KeepRule::Every:
      w.insert = true;
      break;
    case KeepRule::Latest:
      w.drop_user_rows_except = 0;
      w.insert = true;
      break;
    case KeepRule::Best:
      // Ties keep the earlier record, which also keeps its earlier rank.
      if (v.best && v.best->rank_key <= w.rank_key) {
        w.drop_user_rows_except = v.best->id;
      } else {
        w.drop_user_rows_except = 0;
        w.insert = true;
      }
      break;
  }
  return w;
}

bool keeps_stored_best(const ScoreSubmission& s, std::optional<bool> descending, int64_t user_rows,
                       double best_rank_key) {
  if (s.rule != KeepRule::Best || !descending || user_rows != 1) return false;
  return best_rank_key <= rank_key_of(s.score, *descending);
}

bool PresenceThrottle::due(int64_t game, const std::string& user_key, int64_t now) {
  std::lock_guard lock(m_);
  // Emptied before the look-up: the entry found must outlive the clearing.
  if (written_.size() > 100000) written_.clear();
  auto& last = written_[std::to_string(game) + ":" + user_key];
  if (last > now - 30 && last <= now) return false;
  last = now;
  return true;
}

void PresenceThrottle::forget(int64_t game, const std::string& user_key) {
  std::lock_guard lock(m_);
  written_.erase(std::to_string(game) + ":" + user_key);
}

}  // namespace tarvexd::store::rules
