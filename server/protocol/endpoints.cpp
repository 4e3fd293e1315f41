#include "server/protocol/endpoints.h"

#include <cstdio>
#include <exception>

#include "server/datetime.h"
#include "server/ops/health.h"
#include "server/ops/rate_limit.h"
#include "server/protocol/common.h"

namespace tarvexd::protocol {
namespace {

// Longest decoded value accepted per field; a chunk of the INI upload is the
// only large one (21 lines of up to 2048 characters).
size_t field_limit(std::string_view key) {
  struct Limit {
    std::string_view key;
    size_t max;
  };
  static constexpr Limit kLimits[] = {
      {"token", 64},    {"user", 64},    {"password", 1024}, {"firstname", 256}, {"lastname", 256}, {"email", 256},
      {"website", 256}, {"version", 64}, {"table", 16},      {"score", 32},      {"type", 16},      {"checksum", 128},
      {"from", 64},     {"to", 64},      {"id", 32},         {"stat", 32},       {"val", 32},       {"limiter", 64},
      {"room", 16},     {"text", 1024},  {"str", 64 * 1024},
  };
  for (const auto& l : kLimits)
    if (l.key == key) return l.max;
  return 1024;  // fields the service does not read
}

Reply refuse(const Endpoint& e, int status) { return {status, std::string(e.refusal)}; }

}  // namespace

const std::vector<Endpoint>& endpoints() {
  static const std::vector<Endpoint> table = {
      {"api_check_version.php", "0", "0", true, Cost::Write, check_version},
      {"api_get_scoreboard_amount.php", "-1", "0", true, Cost::Read, get_scoreboard_amount},
      {"api_get_scoreboard.php", "-1", "-1", true, Cost::Read, get_scoreboard},
      {"api_get_achievements.php", "-1", "0", true, Cost::Read, get_achievements},
      {"api_get_ini.php", "-1", "0", true, Cost::Read, get_ini},
      {"api_get_stats.php", "-1", "0", true, Cost::Read, get_stats},
      {"api_account_login.php", "-1", "0", true, Cost::Hash, account_login},
      {"api_account_signup.php", "-1", "0", true, Cost::Hash, account_signup},
      {"api_submit_highscore.php", "-1", "0", true, Cost::Write, submit_highscore},
      {"api_get_time_scoreboard.php", "-1", "-1", true, Cost::Scan, get_time_scoreboard},
      {"api_check_avatar.php", "0", "0", false, Cost::Read, check_avatar},
      {"api_chat_get.php", "0", "0", true, Cost::Read, chat_get},
      {"api_get_profile.php", "-1", "0", true, Cost::Write, get_profile},
      {"api_upload_ini.php", "0", "0", true, Cost::Write, upload_ini},
      {"api_upload_profile.php", "0", "0", true, Cost::Write, upload_profile},
      {"api_submit_stat.php", "0", "0", true, Cost::Write, submit_stat},
      {"api_account_logout.php", "0", "0", true, Cost::Write, account_logout},
      {"api_submit_ach.php", "0", "0", true, Cost::Write, submit_ach},
      {"api_chat_submit.php", "0", "0", true, Cost::Write, chat_submit},
  };
  return table;
}

const Endpoint* find_endpoint(std::string_view path) {
  for (const auto& e : endpoints())
    if (e.path == path) return &e;
  return nullptr;
}

Reply oversize(const Endpoint& e) { return refuse(e, 413); }

Reply handle(Services& s, const Endpoint& e, std::string_view body, std::string_view peer, int64_t now) {
  try {
    auto form = http::decode_form(body, nullptr);
    if (!form) return refuse(e, 400);
    for (const auto& [k, v] : form->pairs())
      if (v.size() > field_limit(k)) return {400, std::string(e.invalid)};

    Request r{*form, std::nullopt, {}, now, std::string(peer)};
    if (e.needs_game) {
      std::string_view token = form->value("token");
      if (!Security::is_game_token(token)) return refuse(e, 403);
      r.token = std::string(token);
      std::string digest = Security::digest(token);
      r.game = s.games ? s.games->find(s.store, digest) : s.store.game_by_token(digest);
      if (!r.game) return refuse(e, 403);
      // Over a write limit: 429 with the endpoint's refusal, which the client
      // reads as a refusal to try again later.
      if (e.cost == Cost::Write && s.limiter &&
          !s.limiter->take(r.game->id, peer, static_cast<double>(now_millis()) / 1000).empty())
        return refuse(e, 429);
    }
    Reply reply = e.handler(s, r);
    if (e.cost != Cost::Read && e.cost != Cost::Scan && s.health) s.health->succeeded();
    return reply;
  } catch (const std::exception& ex) {
    // Store failures end here; the message names the operation, never a value.
    std::fprintf(stderr, "tarvexd: %.*s failed: %s\n", static_cast<int>(e.path.size()), e.path.data(), ex.what());
    if (e.cost != Cost::Read && e.cost != Cost::Scan && s.health) s.health->failed(ex.what());
    return refuse(e, 500);
  } catch (...) {
    return refuse(e, 500);
  }
}

}  // namespace tarvexd::protocol
