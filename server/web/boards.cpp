/*
 * Serves the high-score boards: a start page of games and tables, a page per table, the same table
 * as JSON, and the stylesheet, script and icon. install_board_routes() binds the addresses to
 * handlers, and those for pages read the store on each request. board() turns score records into
 * Row texts and writes them as HTML or JSON; the page's script then fetches the JSON and redraws
 * the same columns. Names stay raw until output, where html_escape(), json_string() or
 * url_segment() fits them to their place.
 */
#include "server/web/boards.h"

#include <cstdint>
#include <cstdio>

#include "server/datetime.h"
#include "server/http/router.h"
#include "server/protocol/common.h"
#include "server/store/rules.h"
#include "server/store/store.h"

namespace tarvexd::web {
namespace {

// index(), board() and kJs write these class names, so a renamed class must change in all the
// places that use it. Up to a width of 34rem the time column is hidden, heading and cells alike.
constexpr const char* kCss = R"css(:root { color-scheme: light dark; --bg: #10243f; --card: #f7f3e8; --ink: #1d2433;
  --muted: #5d6677; --band: #ece5d2; --accent: #a3330f; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; background: var(--bg);
  color: var(--ink); }
main { max-width: 44rem; margin: 0 auto; padding: 1rem; }
header h1 { color: #fff; font-size: 1.6rem; margin: .5rem 0 1rem; letter-spacing: .02em; }
header a { color: #ffd27a; text-decoration: underline; text-underline-offset: .15em; }
header a:hover, header a:focus-visible { text-decoration-thickness: 2px; }
.card { background: var(--card); border-radius: 14px; padding: .75rem 1rem 1rem; margin-bottom: 1rem;
  box-shadow: 0 6px 18px rgba(0, 0, 0, .35); }
.card h2 { margin: .25rem 0 .5rem; font-size: 1.15rem; }
.card ul { list-style: none; padding: 0; margin: 0; display: flex; flex-wrap: wrap; gap: .5rem; }
.card li a { display: inline-block; padding: .4rem .8rem; border-radius: 999px; background: var(--accent);
  color: #fff; text-decoration: none; font-weight: 600; }
a:focus-visible { outline: 3px solid #ffd27a; outline-offset: 2px; }
table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .45rem .5rem; text-align: left; }
th { color: var(--muted); font-size: .8rem; text-transform: uppercase; letter-spacing: .06em; }
tbody tr:nth-child(odd) { background: var(--band); }
td.rank { width: 3rem; font-weight: 700; color: var(--accent); }
td.score { text-align: right; font-weight: 700; }
th.score { text-align: right; }
td.name { overflow-wrap: anywhere; }
td.when { color: var(--muted); font-size: .85rem; white-space: nowrap; }
.note { color: var(--muted); font-size: .85rem; margin: .5rem 0 0; }
.empty { color: var(--muted); }
.proof { display: inline-block; margin-left: .4rem; padding: 0 .4rem; border-radius: 999px; background: #1f7a4d;
  color: #fff; font-size: .75rem; font-weight: 600; vertical-align: .1em; }
@media (max-width: 34rem) { td.when, th.when { display: none; } main { padding: .5rem; }
  header h1 { font-size: 1.3rem; } }
)css";

// Redraws the rows from the JSON every five seconds, with text nodes only.
constexpr const char* kJs = R"js("use strict";
(function () {
  var table = document.getElementById("board");
  if (!table) return;
  var body = table.tBodies[0], note = document.getElementById("updated");
  function cell(row, cls, text) {
    var td = row.insertCell(-1);
    td.className = cls;
    td.textContent = text;
  }
  function draw(rows) {
    while (body.rows.length) body.deleteRow(0);
    if (!rows.length) {
      var r = body.insertRow(-1);
      cell(r, "empty", "No scores yet.");
      r.cells[0].colSpan = 4;
    }
    rows.forEach(function (x) {
      var r = body.insertRow(-1);
      cell(r, "rank", String(x.rank));
      cell(r, "name", x.name);
      if (x.verified === "verified") {
        var mark = document.createElement("span");
        mark.className = "proof";
        mark.title = "The service played this run again and it proved the score";
        mark.textContent = "\u2713 verified";
        r.cells[1].appendChild(mark);
      }
      cell(r, "score", x.score);
      cell(r, "when", x.when);
    });
    table.dataset.draws = String(Number(table.dataset.draws || 0) + 1);
    note.textContent = "Live: updated " + new Date().toLocaleTimeString();
  }
  function refresh() {
    fetch(table.dataset.source, {cache: "no-store"})
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(function (j) { draw(j.rows); })
      .catch(function () { note.textContent = "Not updated: the service did not answer."; });
  }
  refresh();
  setInterval(refresh, 5000);
})();
)js";

// A small icon, so browsers do not ask for one that is not there.
constexpr const char* kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect width=\"32\" height=\"32\" rx=\"7\" "
    "fill=\"#10243f\"/><circle cx=\"16\" cy=\"13\" r=\"8\" fill=\"#ffd27a\"/><rect x=\"15\" y=\"21\" width=\"2\" "
    "height=\"8\" fill=\"#f7f3e8\"/></svg>";

// The stylesheet and the script are named with a digest of their text, so
// a browser keeps them for a year and still fetches a changed one at once.
const std::string& asset_version() {
  static const std::string v = [] {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    // All three texts go into one digest, so a change to one gives all three a new name.
    for (const char* text : {kCss, kJs, kIcon})
      for (const char* c = text; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    // Keeps the first 12 of 16 digits; %016llx pads with zeros, so there are enough to cut from.
    return std::string(buf, 12);
  }();
  return v;
}

// What every board answer carries: no framing, no type sniffing, no
// referrer sent to other sites.
void secure(http::Response& r) {
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.compressible = true;
}

// body is inserted as it is, so callers escape what they put in it; title must come raw, as it is
// escaped here.
http::Response page(int status, const std::string& title, const std::string& body) {
  http::Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  // With these sources browsers refuse inline scripts and style attributes, so both come from
  // /static/ and the script finds its address in a data attribute. connect-src 'self' is what lets
  // it fetch the JSON.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; style-src 'self'; script-src 'self'; connect-src 'self'; "
                         "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  // A browser may keep the page but must ask again before using it, so new asset names reach it on
  // the next load.
  r.headers.emplace_back("Cache-Control", "no-cache");
  secure(r);
  const std::string& v = asset_version();
  r.body =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"description\" content=\"High-score boards of the games this service keeps.\">"
      "<title>" +
      html_escape(title) + "</title><link rel=\"icon\" href=\"/static/icon.svg?v=" + v +
      "\" type=\"image/svg+xml\"><link rel=\"stylesheet\" href=\"/static/board.css?v=" + v +
      "\"></head>\n<body><main>" + body + "</main></body></html>\n";
  return r;
}

http::Response not_found() { return page(404, "Not found", "<header><h1>No such board</h1></header>"); }

http::Response asset(const char* type, const char* body, const http::Request& req) {
  http::Response r;
  r.content_type = type;
  r.body = body;
  // Only the current version's name is kept for long; any other is checked.
  bool current = req.query == "v=" + asset_version();
  // A page loaded before an update may still ask with the old v. It gets the current text, marked
  // no-cache so that it is not held for a year under the old name. A request without a query, as
  // for /favicon.ico, is treated alike.
  r.headers.emplace_back("Cache-Control", current ? "public, max-age=31536000, immutable" : "no-cache");
  secure(r);
  return r;
}

http::Response index(store::Store& st, bool with_game) {
  std::string body = "<header><h1>High scores</h1></header>\n";
  if (with_game)
    body +=
        "<section class=\"card\"><p><a href=\"/play/\">Play hookpop in your browser</a>: keyboard or touch, "
        "with your scores on these boards.</p></section>\n";
  auto games = st.games();
  if (games.empty()) body += "<section class=\"card\"><p class=\"empty\">No games yet.</p></section>";
  for (const auto& g : games) {
    body += "<section class=\"card\"><h2>" + html_escape(g.name) + "</h2>";
    auto tables = st.tables(g.id);
    // The list is opened only when there are tables and closed below on the same test, so the two
    // must stay in step.
    if (tables.empty())
      body += "<p class=\"empty\">No tables yet.</p>";
    else
      body += "<ul>";
    // The name is percent-encoded as one path segment first, then escaped for the attribute: A&B
    // becomes A%26B, which board() decodes again.
    for (const auto& t : tables)
      body += "<li><a href=\"/board/" + html_escape(url_segment(g.name)) + "/" + std::to_string(t.id) + "\">Table " +
              std::to_string(t.id) + "</a></li>";
    if (!tables.empty()) body += "</ul>";
    body += "</section>\n";
  }
  return page(200, "High scores", body);
}

struct Row {
  int rank;
  std::string name, score, when;
  std::string verified = "none";  // the state of the run that proves it
};

// 0 gives "none" without a cast; any other number must be a value of RunState. The page and the
// script both look for the word "verified", so a new name for that state would drop the mark in
// both.
const char* run_word(int state) {
  return state == 0 ? "none" : store::rules::run_state_name(static_cast<store::RunState>(state));
}

// Ranks as the game shows them: the place in the reply, one to a hundred.
std::vector<Row> rows_of(const std::vector<store::ScoreRecord>& recs) {
  std::vector<Row> out;
  out.reserve(recs.size());
  // The rank is the place in recs, so the order of recs decides it and ties are not shared: two
  // equal scores at the top get 1 and 2.
  int rank = 0;
  for (const auto& r : recs)
    out.push_back({++rank, r.user, protocol::format_number(r.score), format_server_time(r.at)});
  return out;
}

http::Response board(store::Store& st, int limit, const http::Request& req) {
  // /board/<game>/<table> or /board/<game>/<table>.json
  std::string_view rest = std::string_view(req.path).substr(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return not_found();
  std::string game_name;
  if (!url_unsegment(rest.substr(0, slash), &game_name)) return not_found();
  std::string_view table_text = rest.substr(slash + 1);
  // Something must be left before the suffix: 3.json gives table 3 as JSON, while .json alone
  // keeps its text and is not found below.
  bool json = table_text.size() > 5 && table_text.substr(table_text.size() - 5) == ".json";
  if (json) table_text.remove_suffix(5);
  // A table is one digit from 1 to 9; 0, 12, 03 and an empty text are not found.
  if (table_text.size() != 1 || table_text[0] < '1' || table_text[0] > '9') return not_found();
  int table = table_text[0] - '0';
  auto game = st.game_by_name(game_name);
  if (!game) return not_found();
  // Stays empty when the game has no such table; the scores are then not asked for and the answer
  // is 404. Past that check it holds a value, which reading *order further down relies on.
  std::optional<store::Order> order;
  bool verified_only = false;
  for (const auto& t : st.tables(game->id))
    if (t.id == table) {
      order = t.order;
      verified_only = t.verified_only;
    }
  auto recs = order ? st.top_scores(game->id, table, limit, std::nullopt, std::nullopt) : std::nullopt;
  if (!recs) return not_found();
  auto rows = rows_of(*recs);
  // Matched to rows by position; a row beyond the end of states keeps "none".
  auto states = st.run_states(game->id, table, *recs);
  for (size_t i = 0; i < rows.size() && i < states.size(); ++i) rows[i].verified = run_word(states[i]);

  if (json) {
    http::Response r;
    r.content_type = "application/json";
    r.headers.emplace_back("Cache-Control", "no-store");
    secure(r);
    r.body = "{\"game\":" + json_string(game->name) + ",\"table\":" + std::to_string(table) + ",\"rows\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) r.body += ',';
      // rank goes out as a number and the rest as strings, since score and when are already
      // formatted for display. kJs reads these keys by name.
      r.body += "{\"rank\":" + std::to_string(rows[i].rank) + ",\"name\":" + json_string(rows[i].name) +
                ",\"score\":" + json_string(rows[i].score) + ",\"when\":" + json_string(rows[i].when) +
                ",\"verified\":" + json_string(rows[i].verified) + "}";
    }
    r.body += "]}";
    return r;
  }

  // Kept raw, because page() and the heading below each escape it; escaping here would do it
  // twice.
  std::string title = game->name + " \u2013 table " + std::to_string(table);
  std::string source = "/board/" + url_segment(game->name) + "/" + std::to_string(table) + ".json";
  std::string body = "<header><h1><a href=\"/\">High scores</a> \u203a " + html_escape(title) +
                     "</h1></header>\n<section class=\"card\"><table id=\"board\" data-source=\"" +
                     html_escape(source) +
                     "\"><thead><tr><th>#</th><th>Name</th><th class=\"score\">Score</th>"
                     "<th class=\"when\">When (UTC)</th></tr></thead><tbody>";
  // The rows are written here too, so the board can be read before the script has run. Columns,
  // classes and the verified mark must match draw() in kJs, or the table changes its look at the
  // first refresh.
  if (rows.empty()) body += "<tr><td class=\"empty\" colspan=\"4\">No scores yet.</td></tr>";
  for (const auto& r : rows)
    body += "<tr><td class=\"rank\">" + std::to_string(r.rank) + "</td><td class=\"name\">" + html_escape(r.name) +
            (r.verified == "verified"
                 ? "<span class=\"proof\" title=\"The service played this run again and it proved the score\">"
                   "\u2713 verified</span>"
                 : "") +
            "</td><td class=\"score\">" + html_escape(r.score) + "</td><td class=\"when\">" + html_escape(r.when) +
            "</td></tr>";
  body += "</tbody></table><p class=\"note\" id=\"updated\">";
  body += *order == store::Order::Descending ? "Highest first." : "Lowest first.";
  if (verified_only) body += " Only scores whose runs the service played again and verified.";
  // Placed after the table because the script looks up the board element as soon as it runs and
  // gives up if there is none.
  body += "</p></section>\n<script src=\"/static/board.js?v=" + asset_version() + "\"></script>";
  return page(200, title, body);
}

}  // namespace

// Goes over the input once, so the ampersands it writes are not escaped again. Both quote marks
// are covered, so the result fits element text and quoted attributes.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The result includes its quotes. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole;
// they are read as unsigned because negative values would test as below 0x20.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {  // the last three: safe inside HTML too
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Works byte by byte, so a UTF-8 letter with the bytes C3 A9 becomes %C3%A9. A slash becomes %2F,
// which keeps a name within one path segment. isalnum() and the index into hex both need the
// unsigned value.
std::string url_segment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Undoes url_segment(). A raw slash, or a % without two hex digits after it, gives false and
// leaves out with only the part decoded so far. A plus sign stays a plus sign.
bool url_unsegment(std::string_view s, std::string* out) {
  out->clear();
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      if (s[i] == '/') return false;
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = val(s[i + 1]), lo = val(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    // Steps over the two digits, and the loop's own step passes the %. For %2F, hi is 2 and lo is
    // 15, which gives 47, a slash.
    i += 2;
  }
  return true;
}

// The handlers hold st by reference, so the store must outlive the router; table_limit and
// with_game are copied.
void install_board_routes(http::Router& router, store::Store& st, int table_limit, bool with_game) {
  http::Route home;
  home.handle = [&st, with_game](const http::Request&) { return index(st, with_game); };
  // Passed as a copy because the next line registers the same route again and moves it away.
  router.exact(http::Method::Get, "/", home);
  router.exact(http::Method::Get, "/index.html", std::move(home));
  http::Route one;
  one.handle = [&st, table_limit](const http::Request& req) { return board(st, table_limit, req); };
  router.prefix(http::Method::Get, "/board/", std::move(one));
  http::Route css;
  css.handle = [](const http::Request& req) { return asset("text/css; charset=utf-8", kCss, req); };
  router.exact(http::Method::Get, "/static/board.css", std::move(css));
  http::Route js;
  js.handle = [](const http::Request& req) { return asset("text/javascript; charset=utf-8", kJs, req); };
  router.exact(http::Method::Get, "/static/board.js", std::move(js));
  http::Route icon;
  icon.handle = [](const http::Request& req) { return asset("image/svg+xml", kIcon, req); };
  router.exact(http::Method::Get, "/static/icon.svg", icon);
  router.exact(http::Method::Get, "/favicon.ico", std::move(icon));
}

}  // namespace tarvexd::web
