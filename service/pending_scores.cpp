/*
 * Keeps scores the service could not store and sends them again, one at a time. Each submission
 * joins a queue in the client state when it is sent; the answer takes the oldest entry off, and
 * either files the score on disk, removes it from there or leaves the file as it is. An answer of
 * "1" starts the next resend, so a working service drains the file step by step. This relies on
 * answers coming back in the order of sending.
 */
#include "service/pending_scores.h"

#include <algorithm>

#include "runtime/engine/files.h"
#include "service/agent.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

// At most this many scores are kept: a service that never comes back cannot
// make the file grow without end. The oldest go first.
constexpr std::size_t max_pending = 1000;

std::deque<SubmissionInFlight>& in_flight() { return state().submissions_in_flight; }

// Tab and line feed separate fields and lines, so a score containing them could not be read back;
// format_pending_scores leaves it out.
bool clean(const std::string& field) { return field.find_first_of("\t\n\r") == std::string::npos; }

void save(const std::vector<PendingScore>& scores) {
  const std::string path = local_path(pending_scores_file);
  if (scores.empty()) {
    hp::delete_file(path);
    return;
  }
  if (!hp::write_file_atomic(path, format_pending_scores(scores)))
    debug("TarvexAPI: WARNING: cannot keep unsent scores in " + path);
}

}  // namespace

std::vector<PendingScore> parse_pending_scores(const std::string& text) {
  std::vector<PendingScore> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> f;
    std::size_t b = 0;
    for (;;) {
      std::size_t t = line.find('\t', b);
      f.push_back(line.substr(b, t == std::string::npos ? std::string::npos : t - b));
      if (t == std::string::npos) break;
      b = t + 1;
    }
    // Only the fifth field, the account, may be empty: a guest line still ends in a tab and so
    // splits into five.
    if (f.size() != 5 || f[0].empty() || f[1].empty() || f[2].empty() || f[3].empty()) continue;
    out.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return out;
}

std::string format_pending_scores(const std::vector<PendingScore>& scores) {
  std::string out;
  for (const PendingScore& s : scores) {
    if (!clean(s.table) || !clean(s.user) || !clean(s.score) || !clean(s.type) || !clean(s.account)) continue;
    out += s.table + '\t' + s.user + '\t' + s.score + '\t' + s.type + '\t' + s.account + '\n';
  }
  return out;
}

std::vector<PendingScore> pending_scores() {
  std::string text;
  if (!hp::read_file(local_path(pending_scores_file), text)) return {};
  return parse_pending_scores(text);
}

void submission_sent(const PendingScore& s, bool resent) { in_flight().push_back({s, resent}); }

void submission_answered(const std::string& reply) {
  if (in_flight().empty()) return;  // a reply to a start before this one
  SubmissionInFlight done = in_flight().front();
  in_flight().pop_front();
  // Only "-1" or an empty answer means try again; another answer, a refusal included, is final and
  // takes the score off the file.
  const bool kept = reply == "-1" || reply.empty();
  auto scores = pending_scores();
  auto it = std::find(scores.begin(), scores.end(), done.score);
  // A resent score is still in the file, so a repeated failure changes nothing.
  if (kept && !done.resent) {
    scores.push_back(done.score);
    if (scores.size() > max_pending) scores.erase(scores.begin(), scores.end() - max_pending);
    save(scores);
    debug("TarvexAPI: The score could not be stored yet; it is kept and sent again later.");
  } else if (!kept && it != scores.end()) {
    scores.erase(it);
    save(scores);
  }
  if (reply == "1") send_pending_score();
}

void send_pending_score() {
  if (!ready()) return;
  for (const SubmissionInFlight& f : in_flight())
    if (f.resent) return;  // one at a time
  for (const PendingScore& s : pending_scores()) {
    // An account's score waits until that account is logged in, because the checksum sent is the
    // current login's. It does not hold up the scores after it.
    if (!s.account.empty() && !(logged_in() && state().username == s.account)) continue;
    submission_sent(s, true);
    post(Api::SubmitHighscore, {{"token", state().api_token},
                                {"table", s.table},
                                {"user", s.user},
                                {"score", s.score},
                                {"type", s.type},
                                {"checksum", s.account.empty() ? std::string("guest") : state().checksum}});
    return;
  }
}

}  // namespace tarvex
