#pragma once
// Strict decoding of application/x-www-form-urlencoded bodies: every pair has
// a key of lowercase letters and an "=", every "%" starts a valid escape, no
// key repeats. Anything else is refused rather than guessed at.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvexd::http {

class Form {
 public:
  const std::string* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // The value, or "" when absent.
  std::string_view value(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  friend std::optional<Form> decode_form(std::string_view, std::string*);
  std::vector<std::pair<std::string, std::string>> pairs_;
};

constexpr size_t kMaxFormPairs = 32;

std::optional<Form> decode_form(std::string_view body, std::string* why);

// Percent-decoding with "+" as space; nullopt on a broken escape.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace tarvexd::http
