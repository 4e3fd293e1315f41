// High-score tables: the table list, one table, a submission and the
// time-limited extract. Records go out as user "_" score "_" time "|".
#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/reply_cache.h"

namespace tarvexd::protocol {
namespace {

// The client reads a table id from one character of the list.
std::optional<int> table_id(std::string_view s) {
  auto v = parse_int(s, 1, 9);
  if (!v || s.size() != 1) return std::nullopt;
  return static_cast<int>(*v);
}

std::string records_reply(const std::vector<store::ScoreRecord>& recs) {
  if (recs.empty()) return "0";
  std::string out;
  out.reserve(recs.size() * 40);
  for (const auto& rec : recs) {
    out += rec.user;
    out += '_';
    out += format_number(rec.score);
    out += '_';
    append_server_time(out, rec.at);
    out += '|';
  }
  return out;
}

}  // namespace

Reply get_scoreboard_amount(Services& s, const Request& r) {
  auto tables = s.store.tables(r.game->id);
  if (tables.empty()) return {200, "0"};
  std::string out;
  for (const auto& t : tables) {
    out += std::to_string(t.id);
    out += '_';
  }
  return {200, out};
}

Reply get_scoreboard(Services& s, const Request& r) {
  auto t = table_id(r.form.value("table"));
  if (!t) return {400, "-1"};
  if (s.replies)
    if (auto kept = s.replies->find(r.game->id, *t)) return {200, {}, std::move(kept)};
  const uint64_t version = s.replies ? s.replies->versions().of(r.game->id, *t) : 0;
  auto recs = s.store.top_scores(r.game->id, *t, s.cfg.table_limit, std::nullopt, std::nullopt);
  std::string text = recs ? records_reply(*recs) : "0";
  if (s.replies) s.replies->keep(r.game->id, *t, version, text);
  return {200, std::move(text)};
}

Reply get_time_scoreboard(Services& s, const Request& r) {
  auto t = table_id(r.form.value("table"));
  if (!t) return {400, "-1"};
  // An empty bound is open; a bound that is not the service's date-time text
  // is a bad request.
  std::optional<int64_t> bounds[2];
  const char* keys[2] = {"from", "to"};
  for (int i = 0; i < 2; ++i) {
    std::string_view v = r.form.value(keys[i]);
    if (v.empty()) continue;
    bounds[i] = parse_server_time(v);
    if (!bounds[i]) return {400, "-1"};
  }
  if (bounds[0] && bounds[1] && *bounds[0] > *bounds[1]) return {200, "0"};
  auto recs = s.store.top_scores(r.game->id, *t, s.cfg.table_limit, bounds[0], bounds[1]);
  return {200, recs ? records_reply(*recs) : "0"};
}

Reply submit_highscore(Services& s, const Request& r) {
  auto t = table_id(r.form.value("table"));
  auto type = parse_int(r.form.value("type"), 1, 3);
  auto score = parse_number(r.form.value("score"));
  std::string_view user = r.form.value("user");
  std::string_view checksum = r.form.value("checksum");
  if (!t || !type || !score || !is_user_name(user) || checksum.empty()) return {400, "0"};

  store::ScoreSubmission sub;
  sub.table = *t;
  sub.score = *score;
  sub.rule = static_cast<store::KeepRule>(*type);
  sub.at = r.now;
  if (checksum == "guest") {
    // A guest may not appear under the name of a registered account. The
    // store refuses such a row under the name's lock; only a refusal is
    // looked into (below), so a kept score costs no account read.
    sub.user_key = lower(user);
    sub.user_name = std::string(user);
    sub.guest = true;
    r.presence = protocol::PresenceStamp{sub.user_key, sub.user_name};
  } else {
    auto actor = authenticate(s, r);
    if (!actor) return {403, "0"};
    sub.user_key = actor->key;
    sub.user_name = actor->name;
  }
  // Bumped whatever the answer: a store that failed may have committed all the same.
  struct Bump {
    Services& s;
    int64_t game;
    int table;
    ~Bump() {
      if (s.replies) s.replies->versions().bump(game, table);
    }
  } bump{s, r.game->id, *t};
  if (s.store.submit_score(r.game->id, sub, s.cfg.auto_create_tables)) return {200, "1"};
  if (sub.guest && s.store.account(sub.user_key)) {
    r.presence.reset();  // the name is an account's, not this guest's
    return {403, "0"};
  }
  return {404, "0"};
}

}  // namespace tarvexd::protocol
