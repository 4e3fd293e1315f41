/*
 * Turns form fields into checked values and numbers back into reply text, and finds the account a
 * request acts for. The parsers give nullopt for input outside their narrow form, so callers need
 * only test for a value. authenticate() checks the name and lowers it before it asks the store for
 * the account, and then for the session.
 */
#include "server/protocol/common.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarvexd::protocol {

bool is_user_name(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<int64_t> parse_int(std::string_view s, int64_t min, int64_t max) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  size_t digits_from = s[0] == '-' ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;
  for (char c : s.substr(digits_from))
    if (c < '0' || c > '9') return std::nullopt;
  // One spelling per number: "01" or "-0" would name the same thing as "1" or "0".
  if (s[digits_from] == '0' && (s.size() > digits_from + 1 || digits_from == 1)) return std::nullopt;
  int64_t v = 0;
  // The length limit still lets through 9999999999999999999, which does not fit an int64_t;
  // from_chars reports that in ec.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return v;
}

std::optional<double> parse_number(std::string_view s) {
  if (s.empty() || s.size() > 32) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  // The shape is checked by hand because from_chars also takes exponents, "inf" and "nan".
  // "-12.50" passes; ".5" and "5." do not.
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    if (frac_digits == 0) return std::nullopt;
  }
  if (i != s.size() || int_digits == 0) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || !std::isfinite(v) || std::fabs(v) > 1e15) return std::nullopt;
  return v == 0 ? 0.0 : v;  // no "-0" on the way out
}

std::string format_number(double v) {
  // The size test keeps the cast within long long and sends infinities past it. 12.0 gives "12";
  // 12.5 goes on to to_chars, which writes the shortest text that reads back as the same value.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

bool is_clean_text(std::string_view s, size_t max_bytes) {
  if (s.size() > max_bytes) return false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0)
      n = 2, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0)
      n = 3, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0)
      n = 4, cp = c & 0x07;
    else
      return false;
    // A character cut off at the end is refused here, before the loop could read past the text.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each following byte adds six bits: e2 82 ac gives 2, then 0x82, then 0x20ac.
      cp = cp << 6 | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp < 0xa0))
      return false;
    i += n;
  }
  return true;
}

size_t text_length(std::string_view s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, which is why
  // is_clean_chars() checks that the text is valid first.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

bool is_clean_chars(std::string_view s, size_t max_chars) {
  return is_clean_text(s, max_chars * 4) && text_length(s) <= max_chars;
}

std::optional<Actor> authenticate(Services& s, const Request& r) {
  std::string_view user = r.form.value("user");
  std::string_view checksum = r.form.value("checksum");
  // r.game is tested here because the session look-up below reads its id.
  if (!is_user_name(user) || checksum.empty() || checksum == "guest" || !r.game) return std::nullopt;
  Actor a;
  a.key = lower(user);
  auto acc = s.store.account(a.key);
  if (!acc) return std::nullopt;
  if (!s.store.session_valid(acc->id, r.game->id, Security::digest(checksum), r.now, s.cfg.session_ttl_s))
    return std::nullopt;
  a.id = acc->id;
  a.name = acc->name;
  // Stamped once the session has proved valid, so a refused request leaves r.presence as it was.
  r.presence = PresenceStamp{a.key, a.name};
  return a;
}

}  // namespace tarvexd::protocol
