#include "service/transport.h"

#include "service/agent.h"
#include "service/branches.h"
#include "service/state.h"

namespace tarvex {

std::string form_encode(const std::string& value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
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

std::string endpoint_url(const std::string& path, const Pairs& query) {
  std::string url = state().api_url + path;
  if (!query.empty()) url += "?" + form_body(query);
  return url;
}

void post(const std::string& path, const Pairs& body, const Pairs& query) {
  hp::http().post(state().agent, endpoint_url(path, query), form_body(body));
}

void post_token(const std::string& path) { post(path, {{"token", state().api_token}}); }

void server_error_reaction() {
  debug("TarvexAPI: ERROR: An internal server error ocurred.");
  set_error(1, -1);
}

namespace {

struct Endpoint {
  const char* path;
  void (*branch)(const ReplyEvent&);
};

// The order matters: it is the order in which the branches of one reply run.
const Endpoint endpoints[] = {
    {"api_check_version.php", on_check_version},
    {"api_get_scoreboard_amount.php", on_scoreboard_amount},
    {"api_get_scoreboard.php", on_scoreboard},
    {"api_get_achievements.php", on_achievements},
    {"api_get_ini.php", on_get_ini},
    {"api_get_stats.php", on_stats},
    {"api_account_login.php", on_login},
    {"api_account_signup.php", on_signup},
    {"api_submit_highscore.php", on_submit_highscore},
    {"api_get_time_scoreboard.php", on_time_scoreboard},
    {"api_check_avatar.php", on_check_avatar},
    {"api_chat_get.php", on_chat_get},
    {"api_get_profile.php", on_get_profile},
    {"api_upload_ini.php", on_upload_ini},
    {"api_upload_profile.php", on_upload_profile},
    {"api_submit_stat.php", on_submit_stat},
};

}  // namespace

void dispatch(TarvexObject& agent, const hp::HttpReply& reply) {
  // A transfer that got no answer (no connection, timeout, a reply over the
  // size cap) reads as the server error: every link of the start-up chain
  // then stops instead of taking "" for an answer, and the client stays not
  // ready until a refresh gets through.
  ReplyEvent ev{agent, reply.url, reply.ok ? reply.text : std::string("-1")};
  for (const Endpoint& e : endpoints) {
    if (reply.url.find(e.path) == std::string::npos) continue;
    e.branch(ev);
  }
}

}  // namespace tarvex
