// High-score tables: the full tables fetched at start-up and after every
// submission, and the time-limited extracts fetched on request.
#include "service/highscores.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/engine/random.h"
#include "runtime/engine/runtime.h"
#include "service/agent.h"
#include "service/branches.h"
#include "service/pending_scores.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

// An exponent is accepted, so "1e5" scores 100000; "1e999" overflows to infinity and scores 0. The
// end pointer must reach the string's full size, which also refuses a text with a zero byte
// inside.
double score_number(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Anything but a plain finite number (hex, "inf", trailing junk) scores 0.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || s.find_first_of("xXnNiI") != std::string::npos) return 0;
  return v;
}

// The count entry of a table id text; null outside tables 0 to 100.
double* count_entry(std::array<double, table_ids>& counts, const std::string& id) {
  // Three digits at most keep atoi far from overflow. "7" and "007" both lead to entry 7. The
  // check for digits must come first, as atoi would read a minus sign and give a negative index.
  if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return nullptr;
  int n = std::atoi(id.c_str());
  return n < table_ids ? &counts[n] : nullptr;
}

// Holds references into the client state, so a Store passed by value still changes the shared
// tables. clear_maps leaves the counts alone.
struct Store {
  KeyedMap& user;
  KeyedMap& score;
  KeyedMap& timestamp;
  std::array<double, table_ids>& count;
  void clear_maps() {
    user.clear();
    score.clear();
    timestamp.clear();
  }
};

Store full() {
  ClientState& s = state();
  return {s.highscore_user, s.highscore_score, s.highscore_timestamp, s.highscore_count};
}

Store limited() {
  ClientState& s = state();
  return {s.time_highscore_user, s.time_highscore_score, s.time_highscore_timestamp, s.time_highscore_count};
}

// Files the records of one reply under id|rank; a key already there keeps
// its value (overlapping fetches), the count counts every record.
void store_records(Store st, const std::string& id, const std::string& text) {
  // The rank is the place in the reply: for id "3", "ann_50_x|bob_40_y|" files ann under "3|1" and
  // bob under "3|2" and adds 2 to the count. With an id outside the counted range the records are
  // still filed, only not counted.
  double* count = count_entry(st.count, id);
  int rank = 0;
  for (Record& r : parse_records(text)) {
    std::string key = id + "|" + std::to_string(++rank);
    st.user.add(key, std::move(r.user));
    st.score.add(key, r.score);
    st.timestamp.add(key, std::move(r.timestamp));
    if (count) *count += 1;
  }
}

Value count_of(Store st, const Value& table) {
  // -1 stands for a table that has no count: a text, a fraction, NaN (it never equals its own
  // floor) or a number out of range. The checks must precede the cast to an index.
  if (!table.is_number()) return -1;
  double t = table.number();
  if (t != std::floor(t) || t < 0 || t >= table_ids) return -1;
  return st.count[static_cast<int>(t)];
}

// Must build the same text as store_records does, or no reader finds a record.
std::string key_of(const Value& table, const Value& rank) { return table.text() + "|" + rank.text(); }

enum class Read { user, score, timestamp };

// Checks run in a fixed order, readiness, table, rank, and the first failure decides the result.
// The score reader answers 0 for each of them, so its result stays a number; the others answer a
// text naming the failure.
Value read(Store st, Read what, const Value& table, const Value& rank) {
  // The timestamp readers leave the error pair as it is.
  bool record = what != Read::timestamp;
  Value fail_not_ready = what == Read::score ? Value(0) : Value("APINotReady");
  Value fail_table = what == Read::score ? Value(0) : Value("InvalidTableID");
  Value fail_rank = what == Read::score ? Value(0) : Value("InvalidSlotID");
  if (!ready()) {
    if (record) set_error(1, 4);
    return fail_not_ready;
  }
  if (table.number() <= 0) {
    if (record) set_error(2, 1);
    return fail_table;
  }
  if (rank.number() <= 0) {
    if (record) set_error(2, 4);
    return fail_rank;
  }
  std::string key = key_of(table, rank);
  switch (what) {
    case Read::user: {
      Value v = st.user.get(key);
      return v.text() == "0" ? Value("N/A") : v;
    }
    case Read::score: {
      Value v = st.score.get(key);
      return v.text() == "0" ? Value(0) : Value(v.number());
    }
    case Read::timestamp: {
      Value v = st.timestamp.get(key);
      return v.text() == "0" ? Value("N/A") : v;
    }
  }
  return 0;
}

Value rank_of(Store st, const Value& table, const Value& user) {
  std::string wanted = lower(user.text());
  if (!ready()) {
    set_error(1, 4);
    return "APINotReady";
  }
  if (table.number() <= 0) {
    set_error(2, 1);
    return "InvalidTableID";
  }
  Value c = count_of(st, table);
  // A count of -1 becomes 0, so the loop is skipped. The scan goes up from rank 1, so a user
  // listed more than once gets the lowest rank number; 0 means not found.
  int n = c.is_number() && c.number() > 0 ? static_cast<int>(c.number()) : 0;
  for (int r = 1; r <= n; ++r)
    if (lower(st.user.get(table.text() + "|" + std::to_string(r)).text()) == wanted) return r;
  return 0;
}

int random_round(double lo, double hi) {
  return static_cast<int>(std::lround(lo + hp::rt().service_random().rand_real(hi - lo)));
}

}  // namespace

std::vector<Record> parse_records(const std::string& text) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (out.size() < max_records_per_reply) {
    std::size_t bar = text.find('|', pos);
    if (bar == std::string::npos) break;
    std::string rec = text.substr(pos, bar - pos);
    pos = bar + 1;
    Record r;
    // Only the first two "_" split a record: "ann_50_a_b" gives user ann, score 50 and timestamp
    // "a_b". Without any "_" the whole text is the user and the score stays 0.
    std::size_t u1 = rec.find('_');
    r.user = rec.substr(0, u1);
    if (u1 != std::string::npos) {
      std::size_t u2 = rec.find('_', u1 + 1);
      r.score = score_number(rec.substr(u1 + 1, u2 == std::string::npos ? std::string::npos : u2 - u1 - 1));
      if (u2 != std::string::npos) r.timestamp = rec.substr(u2 + 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> parse_table_list(const std::string& text, bool* capped) {
  std::vector<std::string> ids;
  std::string rest = text;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '_'));
  if (capped) *capped = n > max_listed_tables;
  n = std::min(n, max_listed_tables);
  for (std::size_t i = 0; i < n && !rest.empty(); ++i) {
    std::string id = rest.substr(0, 1);
    ids.push_back(id);
    std::size_t p = rest.find(id + "_");
    if (p != std::string::npos) rest.erase(p, 2);
  }
  return ids;
}

std::string table_id_of_url(const std::string& url) {
  std::size_t p = url.find("?table=");
  if (p == std::string::npos) return "";
  // The 7 skips "?table=" itself. From "?table=3&randomInt=52" the window is "3&random" and the
  // result "3". This needs table to be the first query parameter, as on_scoreboard_amount sends
  // it.
  std::string window = url.substr(p + 7, 8);
  return window.substr(0, window.find('&'));
}

std::string time_table_id_of_url(const std::string& url) {
  std::size_t p = url.find("?table=");
  if (p == std::string::npos) return "";
  std::size_t q = url.find("&from=", p + 7);
  return url.substr(p + 7, q == std::string::npos ? std::string::npos : q - p - 7);
}

// ---------------------------------------------------------------- replies

void on_submit_highscore(const ReplyEvent& r) {
  // Must run exactly once for each reply: it takes the oldest submission off the queue, and a
  // skipped call would pair later answers with the wrong score.
  submission_answered(r.text);
  if (r.text == "-1")
    server_error_reaction();
  else if (r.text == "1")
    debug("TarvexAPI: Highscore submitted successfully.");
  else
    debug("TarvexAPI: ERROR: " + r.text);
  // Whatever the answer, the tables may have changed: fetch them all again.
  post_token(Api::GetScoreboardAmount);
}

void on_scoreboard_amount(const ReplyEvent& r) {
  // Counts the table requests still awaited: raised for each post below, lowered in on_scoreboard,
  // and passed on with the agent to link_after_tables.
  r.agent.sc_amount = 0;
  if (r.text == "-1") {
    server_error_reaction();
    return;
  }
  if (r.text == "0" || r.text.empty()) {
    debug("TarvexAPI: This game has no scoreboards. Submit a highscore to create a board.");
    link_after_empty_table_list();
    return;
  }
  // The maps must be empty because add keeps the value of a key that is present, so old records
  // would block new ones. The counts stay until on_scoreboard resets each one.
  full().clear_maps();
  // The requests of an earlier list still out are superseded by this one.
  ClientState& s = state();
  s.superseded_table_requests.merge(s.table_requests);
  s.table_requests.clear();
  bool capped = false;
  for (const std::string& id : parse_table_list(r.text, &capped)) {
    // The random number makes the URLs of two lists for the same table differ, save for a chance
    // repeat, which is how on_scoreboard tells an old reply from a current one. The URL is
    // recorded from the same query that is posted, since replies are matched by exact text.
    const Pairs query{{"table", id}, {"randomInt", random_round(0, 99999)}};
    s.table_requests.insert(endpoint_url(Api::GetScoreboard, query));
    post(Api::GetScoreboard, {{"token", s.api_token}, {"table", id}}, query);
    ++r.agent.sc_amount;
  }
  if (capped)
    debug("TarvexAPI: WARNING: The table list names more than " + std::to_string(max_listed_tables) +
          " tables; the rest are not fetched.");
}

void on_scoreboard(const ReplyEvent& r) {
  ClientState& s = state();
  // A reply to a list that a newer one has replaced: the newer request for
  // the table is on its way, and filing this one first would keep its
  // records (a present key is never replaced) and lose the newer ones.
  if (auto old = s.superseded_table_requests.find(r.url); old != s.superseded_table_requests.end()) {
    s.superseded_table_requests.erase(old);
    debug("TarvexAPI: Dropped the reply of a superseded table request: " + r.url);
    return;
  }
  if (auto due = s.table_requests.find(r.url); due != s.table_requests.end()) s.table_requests.erase(due);
  if (r.text == "-1" || r.text.empty()) {
    server_error_reaction();
  } else if (r.text == "0") {
    debug("TarvexAPI: WARNING: HS Table exists but contains no data. Delete it from the Dev Portal.");
    --r.agent.sc_amount;
    // The list emptied the table's ranks; its count follows, so that the
    // count never names records that no rank holds.
    if (double* c = count_entry(s.highscore_count, table_id_of_url(r.url))) *c = 0;
  } else {
    --r.agent.sc_amount;
    debug(r.url);
    std::string id = table_id_of_url(r.url);
    debug("TarvexAPI: Retrieved scoreboard " + id + ", parsing...");
    // store_records adds to the count, so it starts from 0 here; filling a table of 5 records
    // twice would otherwise show 10.
    if (double* c = count_entry(state().highscore_count, id)) *c = 0;
    store_records(full(), id, r.text);
  }
  link_after_tables(r.agent);
}

void on_time_scoreboard(const ReplyEvent& r) {
  if (r.text == "-1" || r.text.empty()) {
    server_error_reaction();
  } else if (r.text == "0") {
    debug("TarvexAPI: Time-limited HS data unavailable for specified datetime limit.");
  } else {
    std::string id = time_table_id_of_url(r.url);
    debug("TarvexAPI: Retrieved time-limited scoreboard " + id + ", parsing...");
    // Not reset first: successive replies for one table add up.
    store_records(limited(), id, r.text);
  }
}

}  // namespace tarvex

using namespace tarvex;

void Tarvex_HS_Submit(const Value& table, const Value& user, const Value& score, const Value& type) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  if (table.number() <= 0) {
    set_error(2, 1);
    return;
  }
  // Written as a negated range so that NaN is refused too. A bad type only gives a debug line and
  // leaves the error pair unchanged.
  if (!(type.number() > 0 && type.number() < 4)) {
    debug("TarvexAPI: ERROR: Invalid table type. See documentation.");
    return;
  }
  bool logged_in = Tarvex_Account_LoggedIn().number() != 0;
  std::string name;
  if (logged_in)
    name = letters_digits(Tarvex_Account_Username().text());
  else
    name = letters_digits(user.text());
  if (!logged_in && name.empty()) name = "guest" + std::to_string(random_round(100, 99999));
  std::string checksum = logged_in ? state().checksum : "guest";
  // Queued before the post, so the queue holds the entry when its answer comes. The account stays
  // empty for a guest, which later lets send_pending_score resend it under any login.
  submission_sent({table.text(), name, score.text(), type.text(), logged_in ? state().username : std::string()}, false);
  post(Api::SubmitHighscore, {{"token", state().api_token},
                              {"table", table},
                              {"user", name},
                              {"score", score.text()},
                              {"type", type},
                              {"checksum", checksum}});
}

Value Tarvex_HS_Count(const Value& table) { return count_of(full(), table); }
Value Tarvex_HS_User(const Value& t, const Value& r) { return read(full(), Read::user, t, r); }
Value Tarvex_HS_Score(const Value& t, const Value& r) { return read(full(), Read::score, t, r); }
Value Tarvex_HS_Timestamp(const Value& t, const Value& r) { return read(full(), Read::timestamp, t, r); }
Value Tarvex_HS_Rank(const Value& t, const Value& u) { return rank_of(full(), t, u); }

void Tarvex_THS_Request(const Value& table, const Value& from, const Value& to) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  if (table.number() <= 0) {
    set_error(2, 1);
    return;
  }
  limited().clear_maps();
  std::string f = Tarvex_Backend_ClientToServer_Datetime(from).text();
  std::string e = Tarvex_Backend_ClientToServer_Datetime(to).text();
  // "from" directly follows "table" in the query because time_table_id_of_url ends the id at
  // "&from=".
  post(Api::GetTimeScoreboard, {{"token", state().api_token}, {"table", table}, {"from", f}, {"to", e}},
       {{"table", table}, {"from", f}});
}

void Tarvex_THS_Clear(const Value& table) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  if (double* c = count_entry(state().time_highscore_count, table.text())) *c = 0;
  // The maps are shared by all tables, so this drops the extracts of each of them, not just this
  // one's.
  limited().clear_maps();
}

Value Tarvex_THS_Count(const Value& table) { return count_of(limited(), table); }
Value Tarvex_THS_User(const Value& t, const Value& r) { return read(limited(), Read::user, t, r); }
Value Tarvex_THS_Score(const Value& t, const Value& r) { return read(limited(), Read::score, t, r); }
Value Tarvex_THS_Timestamp(const Value& t, const Value& r) { return read(limited(), Read::timestamp, t, r); }
Value Tarvex_THS_Rank(const Value& t, const Value& u) { return rank_of(limited(), t, u); }
