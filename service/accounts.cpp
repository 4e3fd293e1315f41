// Accounts and avatars: sign-up, login with its checksum, logout, and the
// avatar pictures with their default.
#include <algorithm>

#include "runtime/net/http.h"
#include "service/branches.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

// A reply of the avatar check names the picture's file; only a plain user
// name may become part of its URL.
bool is_user_name(const std::string& s) { return !s.empty() && s.size() <= max_user_name && letters_digits(s) == s; }

bool on_noavatar_list(const std::string& name) {
  const auto& list = state().noavatar_array;
  return std::any_of(list.begin(), list.end(), [&](const Value& v) { return v.text() == name; });
}

// The user name a check asked for: everything after "?user=", decoded.
std::string avatar_user_of_url(const std::string& url) {
  std::size_t p = url.find("?user=");
  return p == std::string::npos ? std::string() : form_decode(url.substr(p + 6));
}

}  // namespace

std::pair<std::string, std::string> split_login_reply(const std::string& text) {
  std::size_t sep = text.find("|||");
  // Without a separator nobody is named: the whole reply is the checksum.
  std::string name = sep == std::string::npos ? std::string() : text.substr(0, sep);
  std::string needle = name + "|||";
  std::string checksum;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(needle, pos);
    if (hit == std::string::npos) break;
    checksum.append(text, pos, hit - pos);
    pos = hit + needle.size();
  }
  checksum.append(text, pos, std::string::npos);
  return {name, checksum};
}

void on_login(const ReplyEvent& r) {
  ClientState& s = state();
  // The empty text is a transfer that got no answer, not a login: taken as
  // a success it would report "logged in" with nobody logged in.
  if (r.text == "-1" || r.text.empty()) {
    server_error_reaction();
    return;
  }
  if (r.text == "0") {
    s.system_status = 4;
    set_error(3, 4);
    return;
  }
  if (r.text == "2") {
    debug("TarvexAPI: ERROR: " + Tarvex_Error_Desc(3, 1).text());
    set_error(3, 1);
    s.system_status = 2;
    return;
  }
  s.system_status = 1;
  auto [name, checksum] = split_login_reply(r.text);
  s.username = lower(name);
  s.checksum = checksum;
  s.achievement_game.clear();
  s.achievement_user.clear();
  post(Api::GetAchievements, {{"token", s.api_token}, {"user", s.username}});
  post(Api::GetProfile, {{"token", s.api_token}, {"user", Tarvex_Account_Username()}, {"checksum", s.checksum}});
}

void on_signup(const ReplyEvent& r) {
  ClientState& s = state();
  if (r.text == "-1") {
    server_error_reaction();
  } else if (r.text == "0") {
    s.system_status = 4;
    set_error(3, 4);
  } else if (r.text == "2") {
    set_error(3, 6);
    s.system_status = 6;
  } else if (r.text == "1") {
    s.system_status = 7;
  }
}

void on_check_avatar(const ReplyEvent& r) {
  ClientState& s = state();
  if (r.text == "0" || !is_user_name(r.text)) {
    if (s.noavatar_array.size() < max_noavatar_names) s.noavatar_array.emplace_back(avatar_user_of_url(r.url));
    return;
  }
  if (s.avatar_array.has(r.text)) return;
  hp::ImageHandle h = hp::http().load_image({}, s.avatar_url + r.text + ".png");
  s.avatar_array.add(lower(r.text), h);
}

}  // namespace tarvex

using namespace tarvex;

void Tarvex_Account_Login(const Value& user, const Value& password) {
  ClientState& s = state();
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  std::string name = user.text();
  if (letters_digits(name) != name) {
    set_error(3, 3);
    return;
  }
  if (password.text().empty()) {
    set_error(3, 4);
    s.system_status = 4;
    return;
  }
  if (Tarvex_Account_LoggedIn().number() != 0) {
    set_error(3, 7);
    return;
  }
  post(Api::AccountLogin, {{"token", s.api_token}, {"user", name}, {"password", password.text()}});
}

void Tarvex_Account_SignUp(const Value& user, const Value& password, const Value& firstname, const Value& lastname,
                           const Value& email, const Value& website) {
  ClientState& s = state();
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  std::string name = user.text();
  if (letters_digits(name) != name) {
    set_error(3, 3);
    s.system_status = 8;
    return;
  }
  if (password.text().empty()) {
    set_error(3, 4);
    s.system_status = 4;
    return;
  }
  if (name.size() < 3 || name.size() > max_user_name) {
    set_error(3, 5);
    s.system_status = 5;
    return;
  }
  post(Api::AccountSignup, {{"token", s.api_token},
                            {"user", name},
                            {"password", password.text()},
                            {"firstname", firstname.text()},
                            {"lastname", lastname.text()},
                            {"email", email.text()},
                            {"website", website.text()}});
}

void Tarvex_Account_Logout() {
  ClientState& s = state();
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  if (s.username.empty()) return;
  // The checksum lets the service end this login and no one else's.
  post(Api::AccountLogout, {{"token", s.api_token}, {"user", s.username}, {"checksum", s.checksum}});
  s.username.clear();
}

Value Tarvex_Avatar(const Value& user) {
  ClientState& s = state();
  std::string name = lower(user.text());
  if (name.empty()) return 0;
  if (s.avatar_array.has(name)) {
    Value h = s.avatar_array.get(name);
    return hp::http().image_exists(static_cast<hp::ImageHandle>(h.number())) ? h : s.default_avatar;
  }
  if (!on_noavatar_list(name)) post(Api::CheckAvatar, {{"user", name}}, {{"user", name}});
  return s.default_avatar;
}
