// Accounts: sign-up, login and logout. A login answers name "|||" checksum;
// the checksum is a fresh random token of which only a digest is kept.
#include <algorithm>

#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"

namespace tarvexd::protocol {
namespace {

constexpr size_t kMaxPassword = 1024;

// Once an account has had its free failures, each further attempt must wait
// twice as long as the one before; attempts inside the wait are refused
// without looking at the password, so guessing cannot go faster than that.
bool login_throttled(const Config& cfg, const store::Account& a, int64_t now) {
  int over = a.failed_logins - cfg.login_free_failures;
  if (over < 0) return false;
  int64_t wait = over >= 20 ? cfg.login_max_delay_s : std::min<int64_t>(int64_t{1} << over, cfg.login_max_delay_s);
  return now < a.last_failed + wait;
}

}  // namespace

Reply account_login(Services& s, const Request& r) {
  std::string_view user = r.form.value("user");
  std::string_view password = r.form.value("password");
  if (user.empty() || password.empty()) return {200, "0"};
  if (!is_user_name(user) || password.size() > kMaxPassword) return {200, "2"};
  std::string key = lower(user);
  auto acc = s.store.account(key);
  if (!acc) return {200, "2"};
  if (login_throttled(s.cfg, *acc, r.now)) return {429, "2"};
  if (!s.security.verify_password(acc->password_hash, password)) {
    s.store.record_login_failure(acc->id, r.now);
    return {200, "2"};
  }
  std::string checksum = Security::new_checksum();
  s.store.record_login(acc->id, {Security::digest(checksum), r.game->id}, r.now, s.cfg.max_sessions_per_user);
  s.store.touch_presence(r.game->id, key, acc->name, r.now);
  return {200, acc->name + "|||" + checksum};
}

Reply account_signup(Services& s, const Request& r) {
  static constexpr std::string_view kFields[] = {"user", "password", "firstname", "lastname", "email", "website"};
  for (auto f : kFields)
    if (!r.form.has(f)) return {400, "0"};
  std::string_view user = r.form.value("user");
  std::string_view password = r.form.value("password");
  if (!is_user_name(user, 3, kMaxUserName) || password.empty() || password.size() > kMaxPassword) return {400, "0"};

  store::NewAccount a;
  a.name = std::string(user);
  a.key = lower(user);
  // The default picture is served under this name; no account may shadow it.
  if (a.key == "defaultavatar") return {200, "2"};
  for (auto f : {"firstname", "lastname", "email", "website"}) {
    std::string_view v = r.form.value(f);
    // These go into the profile's INI text, where a line break would forge keys.
    if (!is_clean_text(v, 256)) return {400, "0"};
    if (!v.empty()) a.profile.push_back({f, std::string(v)});
  }
  if (s.store.account(a.key)) return {200, "2"};
  a.password_hash = s.security.hash_password(password);
  a.joined = r.now;
  return {200, s.store.create_account(a) ? "1" : "2"};
}

// The client posts only the user here. Ending a login needs its checksum, so
// that nobody can log another player out.
Reply account_logout(Services& s, const Request& r) {
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  s.store.end_session(actor->id, Security::digest(r.form.value("checksum")));
  s.store.drop_presence(r.game->id, actor->key);
  return {200, "1"};
}

}  // namespace tarvexd::protocol
