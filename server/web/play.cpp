/*
 * Reads the browser game's folder into memory once and answers requests from that copy alone, so a
 * file changed on disk later is not picked up. install_play_routes scans the folder, pairs each
 * file with its compressed twin and stores both in a map keyed by the name that follows /play/.
 * The route handlers share that map and look up the requested name in it; answer then chooses
 * between 304, gzip and plain bytes.
 */
#include "server/web/play.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "server/http/router.h"

namespace tarvexd::web {

namespace {

struct File {
  std::string type;
  std::string plain, gzipped;  // gzipped empty when there is no .gz
  std::string etag;
};

// The match is by ending and by exact case. Because answer sends nosniff, a browser will not guess
// a better type, so a new kind of script or style file needs its own line here.
std::string content_type(const std::string& name) {
  auto ends = [&](const char* s) {
    std::string e = s;
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".ogg")) return "audio/ogg";
  return "application/octet-stream";
}

bool read_whole(const std::filesystem::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return static_cast<bool>(in) || in.eof();
}

// FNV-1a of the bytes: enough to tell one build's file from another's.
std::string etag_of(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  // The quotes belong to the tag, as HTTP requires: 2 quotes, 16 hex digits and the final zero
  // take 19 of the 24 bytes.
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

http::Response answer(const File& f, const http::Request& req) {
  http::Response r;
  r.headers.push_back({"ETag", f.etag});
  // The names stay the same from build to build: the browser asks again each
  // time and gets 304 while nothing changed.
  r.headers.push_back({"Cache-Control", "no-cache"});
  r.headers.push_back({"Vary", "Accept-Encoding"});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  // Checked after the headers above are added, so a 304 carries the same caching headers as a full
  // answer, but no type and no body.
  if (req.if_none_match == f.etag) {
    r.status = 304;
    r.content_type.clear();
    return r;
  }
  r.content_type = f.type;
  if (!f.gzipped.empty() && req.gzip_ok) {
    r.headers.push_back({"Content-Encoding", "gzip"});
    r.body = f.gzipped;
  } else {
    r.body = f.plain;
  }
  return r;
}

}  // namespace

bool install_play_routes(http::Router& router, const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  // Shared ownership keeps the files alive after this function returns, for as long as a handler
  // holds them.
  auto files = std::make_shared<std::map<std::string, File>>();
  std::error_code ec;
  // The page's own files, and the music it fetches when a piece is first wanted.
  std::vector<std::pair<fs::path, std::string>> found;
  for (const char* sub : {"", "music"}) {
    std::error_code sub_ec;
    for (const auto& entry : fs::directory_iterator(fs::path(dir) / sub, sub_ec))
      if (entry.is_regular_file())
        found.push_back({entry.path(), (*sub ? std::string(sub) + "/" : "") + entry.path().filename().string()});
    // Only an error on the main folder counts; a missing music folder just means no music.
    if (!*sub) ec = sub_ec;
  }
  for (const auto& [path, name] : found) {
    // A .gz file gets no name of its own: a.js.gz is served only as the compressed form of a.js.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) continue;
    File f;
    f.type = content_type(name);
    // An unreadable file is left out, so an unreadable index.html ends in the failure below.
    if (!read_whole(path, &f.plain)) continue;
    fs::path gz = path;
    gz += ".gz";
    if (fs::is_regular_file(gz)) read_whole(gz, &f.gzipped);
    f.etag = etag_of(f.plain);
    (*files)[name] = std::move(f);
  }
  if (ec || !files->count("index.html")) {
    if (error) *error = "no game page (index.html) in " + dir;
    return false;
  }
  http::Route page;
  page.handle = [files](const http::Request& req) {
    // For /play/music/a.ogg this leaves music/a.ogg, the key built during the scan. The name is
    // only looked up in the map; no path is opened here.
    std::string name = req.path.substr(std::string("/play/").size());
    if (name.empty()) name = "index.html";
    auto it = files->find(name);
    if (it == files->end()) {
      http::Response r;
      r.status = 404;
      r.body = "no such file\n";
      return r;
    }
    return answer(it->second, req);
  };
  router.exact(http::Method::Get, "/play/", page);  // a prefix route wants more after it
  router.prefix(http::Method::Get, "/play/", std::move(page));
  http::Route bare;
  bare.handle = [](const http::Request&) {
    http::Response r;
    // Relative links resolve against the last slash: from /play, a.js would mean /a.js, while from
    // /play/ it means /play/a.js.
    r.status = 301;
    r.headers.push_back({"Location", "/play/"});
    return r;
  };
  router.exact(http::Method::Get, "/play", std::move(bare));
  return true;
}

}  // namespace tarvexd::web
