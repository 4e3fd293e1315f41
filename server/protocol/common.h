#pragma once
// Validation and formatting shared by the endpoint families.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/protocol/context.h"

namespace tarvexd::protocol {

constexpr size_t kMaxUserName = 24;
constexpr size_t kMaxIniValue = 2048;

// Letters A-Z, a-z and digits only, of the given length.
bool is_user_name(std::string_view s, size_t min = 1, size_t max = kMaxUserName);
std::string lower(std::string_view s);

// Plain decimal integer ("-" allowed when min < 0), within [min, max], in
// its one spelling: no leading zeros, no "-0".
std::optional<int64_t> parse_int(std::string_view s, int64_t min, int64_t max);
// "[-]digits[.digits]" of a sane size; whole and fractional scores both occur.
std::optional<double> parse_number(std::string_view s);
// Whole numbers without a decimal point, as the client writes them.
std::string format_number(double v);

// Valid UTF-8 without control characters, at most max_bytes long.
bool is_clean_text(std::string_view s, size_t max_bytes);
// Characters of UTF-8 text: the client's length limits count these, not bytes.
size_t text_length(std::string_view s);
// Clean text of at most max_chars characters.
bool is_clean_chars(std::string_view s, size_t max_chars);

// Chat lines are stored in the form the reply can carry unchanged.
std::string neutralise_chat_text(std::string_view in);

// The account a request acts for: its "user" names an account and its
// "checksum" is one of that account's live logins. Marks the user as playing.
struct Actor {
  int64_t id = 0;
  std::string name;
  std::string key;
};
std::optional<Actor> authenticate(Services& s, const Request& r);

}  // namespace tarvexd::protocol
