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

RunDecision admit_run(const RunSubmission& r, const TicketView& t, int64_t now, const RunLimits& limits) {
  RunDecision d;
  // A ticket that is not this one's to use is never redeemed by it, so a
  // stranger's forged run cannot spend an honest player's ticket.
  if (!t.found || t.table != r.table) {
    d.reason = "ticket unknown";
    return d;
  }
  if (t.user_key != r.user_key) {
    d.reason = "ticket of another user";
    return d;
  }
  if (t.redeemed) {
    d.reason = "ticket reused";
    return d;
  }
  d.redeem = true;
  if (now - t.issued > limits.max_age) {
    d.reason = "ticket expired";
    return d;
  }
  if (!r.readable) {
    d.reason = "unreadable";
    return d;
  }
  // A run cannot arrive sooner after its ticket than its frames take to play.
  const double played_seconds = static_cast<double>(r.frames) / kFramesPerSecond * limits.pace;
  if (static_cast<double>(now - t.issued + kEarlySlackSeconds) < played_seconds) {
    d.reason = "too fast";
    return d;
  }
  d.state = RunState::Pending;
  return d;
}

const char* run_state_name(RunState s) {
  switch (s) {
    case RunState::Pending:
      return "pending";
    case RunState::Verified:
      return "verified";
    case RunState::Refused:
      return "refused";
    case RunState::Unverifiable:
      return "unverifiable";
  }
  return "unknown";
}

}  // namespace tarvexd::store::rules
