/*
 * Hashes and checks passwords with argon2id through libsodium, and makes and digests random
 * secrets. Both password calls first build a Hold, which takes one of the Gate's slots and gives
 * it back when the call ends, by return or by exception. The static helpers take no slot, so they
 * do not wait behind a hash.
 */
#include "server/security.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/config.h"

namespace tarvexd {

class Security::Gate {
 public:
  explicit Gate(int n) : free_(n) {}
  void acquire() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(m_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int free_;
};

struct Security::Hold {
  explicit Hold(Gate& g) : gate(g) { gate.acquire(); }
  ~Hold() { gate.release(); }
  Gate& gate;
};

void init_crypto() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

Security::Security(const Config& cfg)
    : ops_(cfg.pwhash_ops ? cfg.pwhash_ops : crypto_pwhash_OPSLIMIT_INTERACTIVE),
      mem_(cfg.pwhash_mem ? cfg.pwhash_mem : crypto_pwhash_MEMLIMIT_INTERACTIVE) {
  init_crypto();
  int n = cfg.pwhash_concurrency;
  // hardware_concurrency() may return 0; a gate with no slots would block the first hash forever.
  if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  gate_ = std::make_unique<Gate>(n);
}

Security::~Security() = default;

std::string Security::hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  Hold hold(*gate_);
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops_, mem_, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool Security::verify_password(const std::string& stored, std::string_view password) {
  Hold hold(*gate_);
  // The stored string carries its own cost settings, so it still verifies after ops_ and mem_ have
  // changed.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string Security::random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // Two digits a byte and the NUL that sodium_bin2hex writes, which pop_back drops: 32 bytes take
  // 65 characters and leave 64.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

// Seven bytes give 14 digits, cut to 13; with the prefix that makes the 15 characters
// is_game_token() asks for.
std::string Security::new_game_token() { return "t_" + random_hex(7).substr(0, 13); }

bool Security::is_game_token(std::string_view t) {
  if (t.size() != 15 || t[0] != 't' || t[1] != '_') return false;
  for (char c : t.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string Security::digest(std::string_view secret) {
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
  return out;
}

}  // namespace tarvexd
