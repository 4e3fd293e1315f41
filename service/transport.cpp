/*
 * Builds the client's requests and hands their replies to the code that reads them. A request is
 * put together from the shared state's base URL, the endpoint's path and form-encoded pairs, and
 * is posted in the name of the state's agent. When the reply comes back, dispatch() finds its
 * branches by looking for endpoint paths in the request URL, so the URL built here is also the key
 * for routing. The base URL and agent must therefore be in the state before the first post.
 */
#include "service/transport.h"

#include "service/agent.h"
#include "service/branches.h"
#include "service/state.h"

namespace tarvex {

std::string form_encode(const std::string& value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 as an index; "é" in UTF-8
  // becomes "%C3%A9".
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_decode(const std::string& value) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
      // In "%2B" the digits give 2 * 16 + 11 = 43, a "+". Skipping both digits means the decoded
      // byte isn't looked at again, so it stays a plus and doesn't turn into a space.
      out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_body(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += form_encode(value.text());
  }
  return out;
}

std::string endpoint_url(Api api, const Pairs& query) {
  std::string url = state().api_url;
  url += wire::path(api);
  if (!query.empty()) {
    url += '?';
    url += form_body(query);
  }
  return url;
}

void post(Api api, const Pairs& body, const Pairs& query) {
  hp::http().post(state().agent, endpoint_url(api, query), form_body(body));
}

void post_token(Api api) { post(api, {{"token", state().api_token}}); }

// Records the pair (1, -1) and leaves the readiness alone; stopping is up to the branch that calls
// it.
void server_error_reaction() {
  debug("TarvexAPI: ERROR: An internal server error ocurred.");
  set_error(1, -1);
}

namespace {

using Branch = void (*)(const ReplyEvent&);

// The reply branch of each endpoint the client reads; nullptr for the rest.
Branch branch_of(Api api) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added endpoint.
  switch (api) {
    case Api::CheckVersion:
      return on_check_version;
    case Api::GetScoreboardAmount:
      return on_scoreboard_amount;
    case Api::GetScoreboard:
      return on_scoreboard;
    case Api::GetAchievements:
      return on_achievements;
    case Api::GetIni:
      return on_get_ini;
    case Api::GetStats:
      return on_stats;
    case Api::AccountLogin:
      return on_login;
    case Api::AccountSignup:
      return on_signup;
    case Api::SubmitHighscore:
      return on_submit_highscore;
    case Api::GetTimeScoreboard:
      return on_time_scoreboard;
    case Api::CheckAvatar:
      return on_check_avatar;
    case Api::ChatGet:
      return on_chat_get;
    case Api::GetProfile:
      return on_get_profile;
    case Api::UploadIni:
      return on_upload_ini;
    case Api::UploadProfile:
      return on_upload_profile;
    case Api::SubmitStat:
      return on_submit_stat;
    case Api::StartRun:
      return on_start_run;
    case Api::SubmitRun:
      return on_submit_run;
    case Api::AccountLogout:
    case Api::SubmitAch:
    case Api::ChatSubmit:
      return nullptr;
  }
  return nullptr;
}

struct Dispatch {
  std::string_view path;
  Branch branch;
};

// The branches in table order: the order in which the branches of one
// reply run.
const std::vector<Dispatch>& dispatch_table() {
  // Built once, on first use, and kept until the program ends; the paths are views, so the text
  // they point at must live as long.
  static const std::vector<Dispatch> table = [] {
    std::vector<Dispatch> out;
    for (const wire::Endpoint& e : wire::kEndpoints)
      if (Branch b = branch_of(e.api); b && e.client_reads) out.push_back({e.path, b});
    return out;
  }();
  return table;
}

}  // namespace

void dispatch(TarvexObject& agent, const hp::HttpReply& reply) {
  // A transfer that got no answer (no connection, timeout, a reply over the
  // size cap) reads as the server error: every link of the start-up chain
  // then stops instead of taking "" for an answer, and the client stays not
  // ready until a refresh gets through.
  ReplyEvent ev{agent, reply.url, reply.ok ? reply.text : std::string("-1")};
  for (const Dispatch& d : dispatch_table()) {
    // The search covers the whole URL and doesn't stop at the first match: with paths "x/get" and
    // "x/get2", a request to the second would run both branches.
    if (reply.url.find(d.path) == std::string::npos) continue;
    d.branch(ev);
  }
}

// Asks branch_of alone and ignores client_reads, so it also lists an endpoint that
// dispatch_table() leaves out because of that flag.
std::vector<Api> endpoints_with_branch() {
  std::vector<Api> out;
  for (const wire::Endpoint& e : wire::kEndpoints)
    if (branch_of(e.api)) out.push_back(e.api);
  return out;
}

}  // namespace tarvex
