/*
 * Files each route under a key made of the method's digit and a name, then finds it again by
 * rebuilding that key from a request. Whole names go to hash tables, path starts to a list tried
 * in the order added. find takes no lock and returns pointers into these containers, so routes
 * must be in place before threads look them up.
 */
#include "server/http/router.h"

namespace tarvexd::http {

std::string Router::key(Method m, std::string_view name) {
  std::string k(1, static_cast<char>('0' + static_cast<int>(m)));
  k += name;
  return k;
}

// A second route for the same key replaces the first, whereas prefix keeps both and the earlier
// one wins.
void Router::exact(Method m, std::string path, Route r) { exact_[key(m, path)] = std::move(r); }
void Router::prefix(Method m, std::string start, Route r) { prefix_.emplace_back(key(m, start), std::move(r)); }
void Router::folder(Method m, std::string f, Route r) { folder_[key(m, f)] = std::move(r); }
void Router::endpoint(Method m, std::string name, Route r) { endpoint_[key(m, name)] = std::move(r); }

std::string_view last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const Route* Router::find(Method m, std::string_view path) const {
  if (path.empty() || path[0] != '/') return nullptr;
  // Every request looks its route up: the key is built in a buffer kept by
  // the thread rather than allocated anew.
  thread_local std::string k;
  auto look = [&](const Table& t, std::string_view name) -> const Route* {
    if (t.empty()) return nullptr;
    k.assign(1, static_cast<char>('0' + static_cast<int>(m)));
    k += name;
    auto it = t.find(k);
    return it == t.end() ? nullptr : &it->second;
  };
  if (const Route* r = look(exact_, path)) return r;
  if (!prefix_.empty()) {
    k = key(m, path);
    // The path must be strictly longer, so "/board/" by itself does not match the prefix
    // "/board/".
    for (const auto& [start, r] : prefix_)
      if (k.size() > start.size() && k.compare(0, start.size(), start) == 0) return &r;
  }
  std::string_view last = last_segment(path);
  if (last.empty()) return nullptr;
  // For "/x/avatars/a.png" this leaves "/x/avatars", whose last segment names the folder.
  std::string_view before = path.substr(0, path.size() - last.size() - 1);
  if (const Route* r = look(folder_, last_segment(before))) return r;
  return look(endpoint_, last);
}

std::string Router::allowed(std::string_view path) const {
  std::string out;
  for (auto [m, name] : {std::pair{Method::Get, "GET"}, std::pair{Method::Post, "POST"}})
    if (find(m, path)) out += out.empty() ? name : std::string(", ") + name;
  return out;
}

}  // namespace tarvexd::http
