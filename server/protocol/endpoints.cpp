#include "server/protocol/endpoints.h"

#include <cstdio>
#include <exception>
#include <iterator>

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
      {"token", 64},      {"user", 64},      {"password", 1024},     {"firstname", 256}, {"lastname", 256},
      {"email", 256},     {"website", 256},  {"version", 64},        {"table", 16},      {"score", 32},
      {"type", 16},       {"checksum", 128}, {"from", 64},           {"to", 64},         {"id", 32},
      {"stat", 32},       {"val", 32},       {"limiter", 64},        {"room", 16},       {"text", 1024},
      {"str", 64 * 1024}, {"ticket", 32},    {"replay", 240 * 1024},
  };
  for (const auto& l : kLimits)
    if (l.key == key) return l.max;
  return 1024;  // fields the service does not read
}

Reply refuse(const Endpoint& e, int status) { return {status, std::string(e.refusal)}; }

}  // namespace

const std::vector<Endpoint>& endpoints() {
  using tarvex::wire::Api;
  struct Serving {
    Api api;
    Cost cost;
    Handler handler;
  };
  static constexpr Serving kServing[] = {
      {Api::CheckVersion, Cost::Write, check_version},
      {Api::GetScoreboardAmount, Cost::Read, get_scoreboard_amount},
      {Api::GetScoreboard, Cost::Read, get_scoreboard},
      {Api::GetAchievements, Cost::Read, get_achievements},
      {Api::GetIni, Cost::Read, get_ini},
      {Api::GetStats, Cost::Read, get_stats},
      {Api::AccountLogin, Cost::Hash, account_login},
      {Api::AccountSignup, Cost::Hash, account_signup},
      {Api::SubmitHighscore, Cost::Write, submit_highscore},
      {Api::GetTimeScoreboard, Cost::Scan, get_time_scoreboard},
      {Api::CheckAvatar, Cost::Read, check_avatar},
      {Api::ChatGet, Cost::Read, chat_get},
      {Api::GetProfile, Cost::Write, get_profile},
      {Api::UploadIni, Cost::Write, upload_ini},
      {Api::UploadProfile, Cost::Write, upload_profile},
      {Api::SubmitStat, Cost::Write, submit_stat},
      {Api::AccountLogout, Cost::Write, account_logout},
      {Api::SubmitAch, Cost::Write, submit_ach},
      {Api::ChatSubmit, Cost::Write, chat_submit},
      {Api::StartRun, Cost::Write, start_run},
      {Api::SubmitRun, Cost::Write, submit_run},
  };
  static_assert(std::size(kServing) == tarvex::wire::kEndpointCount, "every shared endpoint row has a handler");
  static const std::vector<Endpoint> table = [] {
    std::vector<Endpoint> out;
    for (const tarvex::wire::Endpoint& w : tarvex::wire::kEndpoints) {
      const Serving* found = nullptr;
      for (const Serving& sv : kServing)
        if (sv.api == w.api) found = &sv;
      // A row without a handler cannot be served; the static_assert above
      // and the protocol test catch it before it ships.
      if (!found) continue;
      out.push_back({w.api, found->cost, found->handler, w.path, w.refusal, w.invalid, w.needs_game});
    }
    return out;
  }();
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

    Request r{*form, std::nullopt, {}, now, std::string(peer), std::nullopt};
    if (e.needs_game) {
      std::string_view token = form->value("token");
      if (!Security::is_game_token(token)) return refuse(e, 403);
      r.token = std::string(token);
      // A client sends the same token on every request; its digest (a plain
      // hash, the same for every service) is remembered per thread.
      thread_local std::string last_token, last_digest;
      if (last_digest.empty() || token != last_token) {
        last_digest = Security::digest(token);
        last_token = std::string(token);
      }
      const std::string& digest = last_digest;
      r.game = s.games ? s.games->find(s.store, digest) : s.store.game_by_token(digest);
      if (!r.game) return refuse(e, 403);
      // Over a write limit: 429 with the endpoint's refusal, which the client
      // reads as a refusal to try again later.
      if (e.cost == Cost::Write && s.limiter &&
          !s.limiter->take(r.game->id, peer, static_cast<double>(now_millis()) / 1000).empty())
        return refuse(e, 429);
    }
    Reply reply = e.handler(s, r);
    // Presence is best effort: a stamp that fails costs the "playing" list a
    // minute, never the request its answer.
    if (r.presence && r.game) try {
        s.store.touch_presence(r.game->id, r.presence->user_key, r.presence->name, now);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "tarvexd: presence stamp failed: %s\n", ex.what());
      }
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
