// Accounts: sign-up, login and logout. A login answers name "|||" checksum;
// the checksum is a fresh random token of which only a digest is kept.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "server/datetime.h"
#include "server/protocol/common.h"
#include "server/protocol/endpoints.h"
#include "server/protocol/login_guard.h"
#include "server/protocol/reply_cache.h"

namespace tarvexd::protocol {
namespace {

constexpr size_t kMaxPassword = 1024;

// An address with its share of password checks in flight, or of sign-ups this
// hour, is told to come back: the reply the client reads as a server error.
const Reply kBusy{429, "-1"};

}  // namespace

std::optional<Reply> busy(Services& s, const Endpoint& e, std::string_view peer) {
  if (e.cost != Cost::Hash || !s.guard->hashing_full(peer)) return std::nullopt;
  return kBusy;
}

Reply account_login(Services& s, const Request& r) {
  std::string_view user = r.form.value("user");
  std::string_view password = r.form.value("password");
  if (user.empty() || password.empty()) return {200, "0"};
  if (!is_user_name(user) || password.size() > kMaxPassword) return {200, "2"};
  std::string key = lower(user);
  auto acc = s.store.account(key);
  if (!acc) return {200, "2"};
  auto hashing = s.guard->start_hashing(r.peer);
  if (!hashing) return kBusy;
  // The check holds a place in the pair's count while it runs, so guesses
  // sent in parallel cannot all pass the count while the first are checked.
  // Attempts inside the wait are refused without looking at the password.
  auto attempt = s.guard->claim_attempt(key, r.peer, r.now);
  if (!attempt) return {429, "2"};
  if (!s.security.verify_password(acc->password_hash, password)) {
    attempt.failed();
    return {200, "2"};
  }
  attempt.succeeded();
  std::string checksum = Security::new_checksum();
  s.store.record_login(acc->id, {Security::digest(checksum), r.game->id}, r.now, s.cfg.max_sessions_per_user);
  r.presence = PresenceStamp{key, acc->name};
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
    if (!is_clean_chars(v, 256)) return {400, "0"};
    if (!v.empty()) a.profile.push_back({f, std::string(v)});
  }
  if (s.store.account(a.key)) return {200, "2"};
  auto hashing = s.guard->start_hashing(r.peer);
  if (!hashing || !s.guard->claim_signup(r.peer, r.now)) return kBusy;
  a.password_hash = s.security.hash_password(password);
  a.joined = r.now;
  const bool made = s.store.create_account(a);
  // The account's name took over the guest rows under it, on every board.
  if (made && s.replies) s.replies->versions().bump_all();
  return {200, made ? "1" : "2"};
}

// The client posts only the user here. Ending a login needs its checksum, so
// that nobody can log another player out.
Reply account_logout(Services& s, const Request& r) {
  auto actor = authenticate(s, r);
  if (!actor) return {403, "0"};
  r.presence.reset();
  s.store.end_session(actor->id, Security::digest(r.form.value("checksum")));
  // The session is what counts; presence is a courtesy that ages out anyway.
  try {
    s.store.drop_presence(r.game->id, actor->key);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "tarvexd: dropping presence failed: %s\n", ex.what());
  }
  return {200, "1"};
}

}  // namespace tarvexd::protocol
