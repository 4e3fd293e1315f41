#pragma once
// The game in the browser, served beside the boards:
//   GET /play/            the page
//   GET /play/NAME        its script, module and data, only the files the folder holds
//   GET /play/music/NAME  a piece of music, fetched when the page first wants it
// The files are read once at start. A file with a NAME.gz beside it goes out
// compressed to a browser that accepts gzip; every answer carries an ETag, so
// a browser that has the file already gets 304.
#include <string>

namespace tarvexd::http {
class Router;
}

namespace tarvexd::web {

// False with a message when dir holds no index.html.
bool install_play_routes(http::Router& router, const std::string& dir, std::string* error);

}  // namespace tarvexd::web
