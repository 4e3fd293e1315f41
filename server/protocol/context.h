#pragma once
// What an endpoint handler gets: the service's shared parts and one decoded
// request. Handlers return the reply text the client parses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/config.h"
#include "server/http/form.h"
#include "server/security.h"
#include "server/store/store.h"

namespace tarvexd::ops {
class RateLimiter;
class WriteHealth;
}  // namespace tarvexd::ops
namespace tarvexd::verify {
class Pool;
}

namespace tarvexd::protocol {

struct Reply {
  int status = 200;  // the client reads only the text; the status is for operators
  std::string text;
  // A kept reply's text, shared rather than copied for every read; `text`
  // is empty then.
  std::shared_ptr<const std::string> shared = nullptr;
  std::string_view body() const { return shared ? std::string_view(*shared) : std::string_view(text); }
};

class GameCache;
class LoginGuard;
class ReplyCache;

struct Services {
  store::Store& store;
  const Config& cfg;
  Security& security;
  GameCache* games = nullptr;           // optional: remembers known tokens
  LoginGuard* guard = nullptr;          // login and sign-up limits; every service has one
  ops::RateLimiter* limiter = nullptr;  // write limits per token and address; none: no limits
  ReplyCache* replies = nullptr;        // whole-table reads; none: every read queries the store
  ops::WriteHealth* health = nullptr;   // told how each writing request's store work went
  verify::Pool* runs = nullptr;         // verifies submitted runs; none: runs are not taken
};

// A user seen by a request, stamped as playing once its handler is done.
struct PresenceStamp {
  std::string user_key;
  std::string name;
};

struct Request {
  const http::Form& form;
  std::optional<store::Game> game;  // the token's game, for endpoints that need one
  std::string token;
  int64_t now = 0;
  std::string peer;  // the client's address: login and sign-up limits are kept per address
  // Set by the handler; written after it, so that a request whose write
  // failed leaves no stamp of its own behind.
  mutable std::optional<PresenceStamp> presence;
};

using Handler = Reply (*)(Services&, const Request&);

}  // namespace tarvexd::protocol

#include <mutex>
#include <unordered_map>

namespace tarvexd::protocol {

// Games are only ever added, so a token once found stays valid: caching the
// hits spares a read per request. Misses are not cached, so a game created
// by the admin while the service runs is found at once.
class GameCache {
 public:
  std::optional<store::Game> find(store::Store& st, const std::string& digest) {
    {
      std::lock_guard lock(m_);
      auto it = games_.find(digest);
      if (it != games_.end()) return it->second;
    }
    auto g = st.game_by_token(digest);
    if (g) {
      std::lock_guard lock(m_);
      if (games_.size() < 10000) games_.emplace(digest, *g);
    }
    return g;
  }

 private:
  std::mutex m_;
  std::unordered_map<std::string, store::Game> games_;
};

}  // namespace tarvexd::protocol
