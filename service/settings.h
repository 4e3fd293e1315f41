// Settings of the build that the client needs: the service token the game
// passes to Tarvex_Init, the service base URL and the avatar base URL. Their
// defaults come from the CMake cache (TARVEX_TOKEN, TARVEX_SERVICE_URL,
// TARVEX_AVATAR_URL); a program's switches may replace them before start-up.
#pragma once
#include <string>

namespace tarvex {

struct Settings {
  std::string token;
  std::string service_url;  // ends in "/": endpoint paths are appended directly
  std::string avatar_url;
};

const Settings& settings();
const Settings& build_settings();
// The settings a game's client uses, one per game: the build's until a
// switch replaces them.
struct GameSettings {
  Settings settings = build_settings();
};
void set_token(const std::string& token);
void set_service_url(const std::string& url);
void set_avatar_url(const std::string& url);
// Back to the build's values (tests).
void reset_settings();

}  // namespace tarvex
