#pragma once
// The boards on the web, served by tarvexd itself, readable on a phone and a
// desktop and never carrying a token:
//   GET /                               every game's tables, linked
//   GET /board/<game>/<table>           the top 100: rank, name, score, time
//   GET /board/<game>/<table>.json      the same rows, for the page's refresh
//   GET /static/board.css, board.js     the look, and the live refresh
// The page is whole without script; the script re-reads the rows every few
// seconds and redraws them.
#include <string>
#include <string_view>

namespace tarvexd::http {
class Router;
}
namespace tarvexd::store {
class Store;
}

namespace tarvexd::web {

// with_game: the index links to the game's page (/play/).
void install_board_routes(http::Router& router, store::Store& store, int table_limit, bool with_game = false);

// Text as HTML text or attribute value; as a JSON string (quotes included);
// as one percent-encoded URL path segment, and back (false for a bad escape
// or a slash).
std::string html_escape(std::string_view s);
std::string json_string(std::string_view s);
std::string url_segment(std::string_view s);
bool url_unsegment(std::string_view s, std::string* out);

}  // namespace tarvexd::web
