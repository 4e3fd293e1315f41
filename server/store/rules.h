#pragma once
// The rules of what the store keeps, in one place above the backends. A
// backend reads what a rule needs (a `SubmissionView`), asks the rule, and
// carries out the answer (a `SubmissionWrite`) in the same transaction, with
// SQL of its own and no decisions of its own.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/store/store.h"

namespace tarvexd::store::rules {

// Where a submission's row would rank: the score negated for descending
// tables, so one ascending index serves both orders.
inline double rank_key_of(double score, bool descending) { return descending ? -score : score; }

// The user's best row in a table.
struct StoredBest {
  int64_t id = 0;
  double rank_key = 0;
};

// What a submission's rules look at, read inside its transaction.
struct SubmissionView {
  bool name_registered = false;    // an account holds the user's name (read for guests only)
  std::optional<bool> descending;  // the table's order; nullopt: no such table
  std::optional<StoredBest> best;  // the user's best row there (ties: the earliest)
};

// What the backend writes for a submission, in this order.
struct SubmissionWrite {
  bool create_table = false;  // a descending table first
  // Delete the user's rows in the table but the one with this id (0: all).
  std::optional<int64_t> drop_user_rows_except;
  bool insert = false;
  double rank_key = 0;  // of the inserted row
};

// nullopt: refused, nothing is written (a guest under a registered name, or a
// table that does not exist and is not to be made).
std::optional<SubmissionWrite> decide(const ScoreSubmission& s, const SubmissionView& v, bool create_missing);

// A Best submission that cannot change the table: the user's one row there
// ranks as well or better. Answered from a read, without a write.
// `user_rows` is how many rows the user has in the table, `best_rank_key`
// the best of them.
bool keeps_stored_best(const ScoreSubmission& s, std::optional<bool> descending, int64_t user_rows,
                       double best_rank_key);

// A run's ticket as its store read it, inside the admission's transaction.
struct TicketView {
  bool found = false;
  std::string user_key;
  int table = 0;
  int64_t issued = 0;
  bool redeemed = false;
};

// Frames a second, and the slack a run may come in ahead of its frames:
// a client's clock runs a little fast, and the ticket's reply takes a moment
// to arrive before the run starts.
constexpr double kFramesPerSecond = 60;
constexpr int64_t kEarlySlackSeconds = 5;

// A run's admission: whether its ticket may be redeemed by it (`redeem`),
// and the state it is recorded in.
struct RunDecision {
  bool redeem = false;
  RunState state = RunState::Refused;
  std::string reason;
};
RunDecision admit_run(const RunSubmission& r, const TicketView& t, int64_t now, const RunLimits& limits);

// The text of a state, as the board and the admin show it.
const char* run_state_name(RunState s);

// A merge that leaves more than `max` entries is undone.
inline bool within_limit(int64_t count, size_t max) { return count >= 0 && static_cast<size_t>(count) <= max; }

// Presence is counted in minutes: a user stamped in the last 30 seconds needs
// no new write, which spares a transaction on most requests. Per process: on a
// fleet each server stamps on its own, which costs a write, never a wrong answer.
class PresenceThrottle {
 public:
  // True when the stamp is to be written (and is then taken as written).
  bool due(int64_t game, const std::string& user_key, int64_t now);
  void forget(int64_t game, const std::string& user_key);

 private:
  std::mutex m_;
  std::unordered_map<std::string, int64_t> written_;
};

}  // namespace tarvexd::store::rules
