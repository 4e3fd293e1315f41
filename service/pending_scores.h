// Scores the service could not store yet (it answered "-1": its database was
// locked or failed, or no answer came). They are kept in a file of the
// client's own, written atomically, and sent again one at a time when the
// service takes writes again: after a stored submission, when the client
// becomes ready (a later run too), and at the 30-second refresh. A score the
// service refuses for a reason of its own (any other answer) is not kept.
// Scores of a logged-in user keep no login secret: they wait until that user
// is logged in again and go out with the checksum of that login.
#pragma once
#include <deque>
#include <string>
#include <vector>

namespace tarvex {

inline constexpr const char* pending_scores_file = "tarvex_pending_scores.txt";

struct PendingScore {
  std::string table, user, score, type;
  std::string account;  // the logged-in user it was sent under; empty for a guest
  bool operator==(const PendingScore&) const = default;
};

// A submission posted and not answered yet. Replies of one client's
// submissions come back in the order they were sent.
struct SubmissionInFlight {
  PendingScore score;
  bool resent = false;  // a kept score sent again
};

// The file's lines: table, user, score, type and account, separated by tabs.
// Lines that do not read as such are dropped.
std::vector<PendingScore> parse_pending_scores(const std::string& text);
std::string format_pending_scores(const std::vector<PendingScore>& scores);

// A submission posted now (the reply branch pairs replies with these in order).
void submission_sent(const PendingScore& s, bool resent);
// The reply branch's part: keeps or forgets the oldest submission in flight,
// and sends the next kept one after a stored score.
void submission_answered(const std::string& reply);
// Sends the oldest kept score that can go now, if none is in flight.
void send_pending_score();
// The kept scores, read from the file.
std::vector<PendingScore> pending_scores();

}  // namespace tarvex
