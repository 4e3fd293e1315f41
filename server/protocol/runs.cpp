// Verified runs: a ticket for an endless run (`api_start_run.php`), and the
// run itself, sent after its score (`api_submit_run.php`). A ticket binds the
// run to one user and table and hands it the seed it must be played from;
// the run is then played again by the verifier pool and its outcome kept
// beside the score it proves.
#include <sodium.h>

#include <cstring>

#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/reply_cache.h"
#include "server/verify/pool.h"
#include "server/verify/verifier.h"

namespace tarvexd::protocol {
namespace {

struct Who {
  std::string key, name;
};

// The user a run goes under, by the rules of a score submission: a guest
// under a free name, or the account of a live login.
std::optional<Who> who(Services& s, const Request& r) {
  std::string_view user = r.form.value("user");
  std::string_view checksum = r.form.value("checksum");
  if (!is_user_name(user) || checksum.empty()) return std::nullopt;
  if (checksum == "guest") {
    std::string key = lower(user);
    if (s.store.account(key)) return std::nullopt;
    return Who{key, std::string(user)};
  }
  auto actor = authenticate(s, r);
  if (!actor) return std::nullopt;
  return Who{actor->key, actor->name};
}

std::optional<int> table_of(std::string_view v) {
  auto t = parse_int(v, 1, 9);
  if (!t || v.size() != 1) return std::nullopt;
  return static_cast<int>(*t);
}

}  // namespace

Reply start_run(Services& s, const Request& r) {
  if (!s.runs) return {404, "0"};  // a service that verifies nothing hands out no tickets
  auto t = table_of(r.form.value("table"));
  auto w = who(s, r);
  if (!t || !w) return {400, "0"};
  // 53 bits: the seed survives any client that reads numbers as doubles.
  uint64_t seed = 0;
  randombytes_buf(&seed, sizeof seed);
  seed &= (uint64_t{1} << 53) - 1;
  int64_t id = s.store.issue_ticket(r.game->id, w->key, *t, seed, r.now);
  return {200, std::to_string(id) + "_" + std::to_string(seed)};
}

Reply submit_run(Services& s, const Request& r) {
  if (!s.runs) return {404, "0"};
  auto t = table_of(r.form.value("table"));
  auto score = parse_number(r.form.value("score"));
  auto ticket = parse_int(r.form.value("ticket"), 1, INT64_MAX);
  auto w = who(s, r);
  if (!t || !score || !ticket || !w) return {400, "0"};

  store::RunSubmission run;
  run.table = *t;
  run.user_key = w->key;
  run.user_name = w->name;
  run.score = *score;
  run.ticket = *ticket;
  run.at = r.now;
  // A place in the queue first: a busy service redeems no ticket, and the
  // client may send the run again. Before the replay is read, so that under a
  // flood of runs a busy answer costs next to nothing.
  if (!s.runs->reserve()) return {503, "busy"};
  run.owner = s.runs->owner();
  run.lease_until = s.runs->lease_until(r.now);
  store::RunAdmission a;
  try {
    run.replay = std::string(r.form.value("replay"));
    std::string why;
    run.readable = verify::read_run(run.replay, run.frames, why);
    // A run older than a day after its ticket was not played in one sitting.
    a = s.store.admit_run(r.game->id, run, {24 * 60 * 60, s.cfg.run_pace});
  } catch (...) {
    s.runs->release();
    throw;
  }
  if (a.state != store::RunState::Pending) {
    s.runs->release();
    if (s.replies) s.replies->versions().bump(r.game->id, *t);
    return {200, "0"};
  }
  s.runs->queue(
      {a.run, r.game->id, *t, run.user_key, run.user_name, run.score, run.ticket, a.seed, std::move(run.replay)});
  return {200, "1"};
}

}  // namespace tarvexd::protocol
