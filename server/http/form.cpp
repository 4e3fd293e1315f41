/*
 * Splits a form body at each "&" and at the first "=" of a pair, checks the key and decodes the
 * value, keeping the pairs in the order they came. decode_form stops at the first fault, with the
 * reason in *why, and never returns a partial form. Lookups walk the pairs one by one, which
 * kMaxFormPairs keeps short.
 */
#include "server/http/form.h"

namespace tarvexd::http {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs on the key as sent, so an escaped letter such as "%61" is refused, not decoded.
bool valid_key(std::string_view k) {
  if (k.empty() || k.size() > 32) return false;
  for (char c : k)
    if (!(c >= 'a' && c <= 'z') && c != '_') return false;
  return true;
}

}  // namespace

const std::string* Form::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return &v;
  return nullptr;
}

std::string_view Form::value(std::string_view key) const {
  const std::string* v = get(key);
  return v ? std::string_view(*v) : std::string_view();
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Plain runs go in whole; most values have no escape at all.
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    while (at < s.size() && s[at] != '%' && s[at] != '+') ++at;
    if (at == s.size()) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, at - i));
    if (s[at] == '+') {
      out.push_back(' ');
      i = at + 1;
      continue;
    }
    // Both hex digits must be there: "%4" fails as 0 + 2 >= 2, while "%41" passes and gives 4 * 16
    // + 1 = 65, "A".
    if (at + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[at + 1]), lo = hex_value(s[at + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i = at + 3;
  }
  return out;
}

std::optional<Form> decode_form(std::string_view body, std::string* why) {
  auto fail = [&](std::string m) -> std::optional<Form> {
    if (why) *why = std::move(m);
    return std::nullopt;
  };
  Form f;
  // Without this an empty body would count as one pair without "=" and fail.
  if (body.empty()) return f;
  f.pairs_.reserve(8);  // the protocol's forms have a handful of fields
  size_t start = 0;
  // Equality lets the empty pair after a closing "&" be seen: "a=1&" is refused.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return fail("pair without '='");
    std::string_view key = pair.substr(0, eq);
    if (!valid_key(key)) return fail("bad key");
    if (f.get(key)) return fail("repeated key");
    auto value = percent_decode(pair.substr(eq + 1));
    if (!value) return fail("bad percent escape");
    if (f.pairs_.size() == kMaxFormPairs) return fail("too many pairs");
    f.pairs_.emplace_back(std::string(key), std::move(*value));
    start = end + 1;
    if (end == body.size()) break;
  }
  return f;
}

}  // namespace tarvexd::http
