/*
 * Checks an operator's arguments, makes the matching store call and prints the result as plain
 * lines, tab-separated for lists. Commands about an existing game first turn its token into a game
 * record through find_game, then use that record's id for all further calls. Arguments are checked
 * before anything is written, so a refused command changes nothing. Exit code 0 means done, 2 a
 * badly formed argument, and 1 something not found, unreadable or refused by the store; a
 * malformed token also gives 1 where find_game does the checking.
 */
#include "server/admin.h"

#include "server/store/rules.h"

#include <fstream>
#include <sstream>

#include "server/datetime.h"
#include "server/png.h"
#include "server/protocol/common.h"
#include "server/security.h"

namespace tarvexd::admin {
namespace {

using protocol::format_number;
using protocol::parse_int;

// Checks the token's shape before hashing it, since the store is searched by digest and not by the
// token itself. It writes its own complaint for both failures, so callers just return 1.
std::optional<store::Game> find_game(store::Store& st, const std::string& token, std::ostream& err) {
  if (!Security::is_game_token(token)) {
    err << "tarvexd: a token is t_ and 13 lowercase hexadecimal digits\n";
    return std::nullopt;
  }
  auto g = st.game_by_token(Security::digest(token));
  if (!g) err << "tarvexd: no game has this token\n";
  return g;
}

}  // namespace

int game_create(store::Store& st, const std::string& name, const std::string& token_in, std::ostream& out,
                std::ostream& err) {
  if (name.empty() || !protocol::is_clean_text(name, 64)) {
    err << "tarvexd: a game name is 1 to 64 printable characters\n";
    return 2;
  }
  // An empty token_in asks for a fresh token. A supplied one must pass the same shape test that
  // find_game applies, otherwise later commands could never reach the game.
  std::string token = token_in.empty() ? Security::new_game_token() : token_in;
  if (!Security::is_game_token(token)) {
    err << "tarvexd: a token is t_ and 13 lowercase hexadecimal digits\n";
    return 2;
  }
  // Only the token's digest is stored: this is the one time it is shown.
  if (!st.create_game(name, Security::digest(token), now_seconds())) {
    err << "tarvexd: a game with this name or token exists already\n";
    return 1;
  }
  // Printed after the store has accepted the game, so a token that appears on out belongs to a
  // stored game.
  out << token << "\n";
  return 0;
}

int game_list(store::Store& st, std::ostream& out) {
  for (const auto& g : st.games()) out << g.id << "\t" << g.name << "\tplays " << st.play_count(g.id) << "\n";
  return 0;
}

// Checks run in a fixed order: token, table id, then sort order. With several bad arguments the
// operator sees the complaint for the first one.
int table_create(store::Store& st, const std::string& token, const std::string& id, const std::string& order,
                 std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  auto t = parse_int(id, 1, 9);
  // The length test allows exactly one character, so a spelling such as "07" is refused whatever
  // number it parses to.
  if (!t || id.size() != 1) {
    err << "tarvexd: table ids are 1 to 9\n";
    return 2;
  }
  if (order != "desc" && order != "asc") {
    err << "tarvexd: --order is desc or asc\n";
    return 2;
  }
  // The order text is known to be "desc" or "asc" by now, so whatever is not "desc" can safely
  // mean ascending.
  if (!st.create_table(g->id, static_cast<int>(*t),
                       order == "desc" ? store::Order::Descending : store::Order::Ascending)) {
    err << "tarvexd: table " << *t << " exists already\n";
    return 1;
  }
  out << "table " << *t << " (" << order << ")\n";
  return 0;
}

// A game without tables prints nothing and still returns 0. The third column appears just for
// tables limited to verified rows.
int table_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  for (const auto& t : st.tables(g->id))
    out << t.id << "\t" << (t.order == store::Order::Descending ? "desc" : "asc")
        << (t.verified_only ? "\tverified only" : "") << "\n";
  return 0;
}

int table_verified(store::Store& st, const std::string& token, const std::string& id, const std::string& show,
                   std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  auto t = parse_int(id, 1, 9);
  if (!t || id.size() != 1) {
    err << "tarvexd: table ids are 1 to 9\n";
    return 2;
  }
  if (show != "verified" && show != "all") {
    err << "tarvexd: a table shows 'verified' scores only or 'all'\n";
    return 2;
  }
  // "verified" passes true and "all" passes false, so the same command turns the limit on and off
  // again. A false result is reported as a missing table.
  if (!st.set_verified_only(g->id, static_cast<int>(*t), show == "verified")) {
    err << "tarvexd: no table " << *t << "\n";
    return 1;
  }
  out << "table " << *t << " shows " << (show == "verified" ? "verified scores only" : "every score") << "\n";
  return 0;
}

// The id is checked for its form, not against the game's tables; if the store returns no runs, the
// output is empty and the code is 0. limit goes to the store unchanged.
int run_list(store::Store& st, const std::string& token, const std::string& id, size_t limit, std::ostream& out,
             std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  auto t = parse_int(id, 1, 9);
  if (!t || id.size() != 1) {
    err << "tarvexd: table ids are 1 to 9\n";
    return 2;
  }
  // One line a run: id, user, score, state and why, when it came.
  for (const auto& r : st.runs(g->id, static_cast<int>(*t), limit)) {
    out << r.id << "\t" << r.user << "\t" << protocol::format_number(r.score) << "\t"
        << store::rules::run_state_name(r.state);
    // The reason joins the state's column after a colon instead of taking its own, so ticket and
    // time keep their places whether or not a run has one.
    if (!r.reason.empty()) out << ": " << r.reason;
    out << "\tticket " << r.ticket << "\t" << format_server_time(r.at) << "\n";
  }
  return 0;
}

int achievement_add(store::Store& st, const std::string& token, const std::string& id, const std::string& title,
                    std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  // The upper bound keeps the id within a signed 32-bit integer; unlike table ids, it may have
  // several digits.
  auto a = parse_int(id, 1, INT32_MAX);
  if (!a) {
    err << "tarvexd: achievement ids are whole numbers from 1\n";
    return 2;
  }
  // "|" ends an element and "$" the game's list in the reply.
  if (title.empty() || !protocol::is_clean_text(title, 100) || title.find_first_of("|$") != std::string::npos) {
    err << "tarvexd: a title is 1 to 100 printable characters without '|' or '$'\n";
    return 2;
  }
  st.add_achievement(g->id, *a, title);
  out << "achievement " << *a << "\n";
  return 0;
}

int achievement_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  for (const auto& a : st.achievements(g->id)) out << a.id << "\t" << a.title << "\n";
  return 0;
}

// The name's form is tested first, then the file is read whole and checked as a PNG, and the
// account is looked up last, by the store call itself. An unknown user is therefore reported after
// any fault in the file.
int avatar_set(store::Store& st, const std::string& user, const std::string& file, std::ostream& out,
               std::ostream& err) {
  if (!protocol::is_user_name(user)) {
    err << "tarvexd: user names are 1 to 24 letters and digits\n";
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err << "tarvexd: cannot read " << file << "\n";
    return 1;
  }
  // Stream-buffer iterators copy every byte, whitespace included, which formatted reading would
  // skip. The extra parentheses keep the line from being parsed as a function declaration.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (!valid_avatar_png(data, &why)) {
    err << "tarvexd: " << file << ": " << why << "\n";
    return 2;
  }
  // The name is lowercased for the lookup and in the closing message, so "Ann" and "ann" reach the
  // same account.
  if (!st.set_avatar(protocol::lower(user), data)) {
    err << "tarvexd: no account named " << user << "\n";
    return 1;
  }
  out << "avatar of " << protocol::lower(user) << " set\n";
  return 0;
}

int stats_set(store::Store& st, const std::string& token, const std::string& id, const std::string& value,
              std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  auto sid = parse_int(id, 1, INT32_MAX);
  // Both values are parsed before either is tested, so one message covers a bad id and a bad
  // number.
  auto v = protocol::parse_number(value);
  if (!sid || !v) {
    err << "tarvexd: a statistic is an id from 1 and a decimal number\n";
    return 2;
  }
  if (!st.set_custom_stat(g->id, *sid, *v, SIZE_MAX)) return 1;
  // Shows the number as parsed and formatted again, not the operator's own text, under the same
  // "custom" plus id label that stats_list prints.
  out << "custom" << *sid << " = " << format_number(*v) << "\n";
  return 0;
}

int stats_list(store::Store& st, const std::string& token, std::ostream& out, std::ostream& err) {
  auto g = find_game(st, token, err);
  if (!g) return 1;
  // The play count comes first and is printed even when the game has no custom statistics.
  out << "playCount\t" << st.play_count(g->id) << "\n";
  for (const auto& s : st.custom_stats(g->id)) out << "custom" << s.id << "\t" << format_number(s.value) << "\n";
  return 0;
}

}  // namespace tarvexd::admin
