#pragma once
// Secrets: password hashing, login checksums and game tokens. Checksums and
// tokens are stored only as their digest; passwords only as argon2id strings.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvexd {

struct Config;

class Security {
 public:
  explicit Security(const Config& cfg);
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;

  std::string hash_password(std::string_view password);
  bool verify_password(const std::string& stored, std::string_view password);

  static std::string random_hex(size_t bytes);
  // A fresh login checksum: 256 random bits as hex, so it never holds the
  // reply separators.
  static std::string new_checksum() { return random_hex(32); }
  // "t_" and 13 lowercase hex digits.
  static std::string new_game_token();
  static bool is_game_token(std::string_view t);
  // Raw 32-byte digest, for looking up tokens and checksums without storing them.
  static std::string digest(std::string_view secret);

 private:
  class Gate;  // bounds the memory that concurrent argon2id calls take
  struct Hold;
  unsigned long long ops_;
  size_t mem_;
  std::unique_ptr<Gate> gate_;

 public:
  ~Security();
};

// Must run once before any other use; safe to call again.
void init_crypto();

}  // namespace tarvexd
