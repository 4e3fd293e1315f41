/*
 * Holds the client's one shared state and the small helpers around it. Request and reply code
 * reach the same ClientState through state(); ready() and logged_in() are worked out from its
 * fields, and set_error() leaves a failure there as a pair of numbers. Debug text passes through
 * debug_line() on its way to the runtime.
 */
#include "service/state.h"

#include <algorithm>

#include "runtime/engine/current.h"
#include "runtime/engine/datetime.h"
#include "runtime/engine/runtime.h"

namespace tarvex {

const char* const api_version = "3.5.1";

ClientState::ClientState() : server_datetime(hp::datetime_create(2000, 1, 1, 0, 0, 0)) {}

ClientState& state() { return hp::Current<ClientState>::get(); }

void reset_state() { state() = ClientState{}; }

bool ready() { return state().api_ready != 0; }
bool logged_in() { return ready() && !state().username.empty(); }

void set_error(int system, int specific) {
  state().error_system = system;
  state().error_spec = specific;
}

std::string debug_line(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), max_debug_line) + 32);
  size_t i = 0;
  for (; i < text.size() && out.size() < max_debug_line; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 && c != '\t')
      out += '?';
    else
      out += static_cast<char>(c);
  }
  // Not inside a character: back to its first byte.
  while (i < text.size() && i > 0 && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) {
    // Bytes from 0x80 up were copied one for one, so each step back through a UTF-8 character
    // takes exactly one byte off the output, and the count below includes the whole cut character.
    --i;
    out.pop_back();
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size() - i) + " more bytes)";
  return out;
}

void debug(const std::string& text) { hp::rt().debug().message(debug_line(text)); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return s;
}

std::string letters_digits(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
  return out;
}

}  // namespace tarvex
