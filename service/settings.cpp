/*
 * Keeps the build's defaults apart from the current game's settings, which the setters change and
 * reset_settings overwrites with those defaults.
 */
#include "service/settings.h"

#include "runtime/engine/current.h"

#ifndef TARVEX_BUILD_TOKEN
// This literal and the two below apply only where the build defines no value of its own.
#define TARVEX_BUILD_TOKEN "t_0123456789abc"
#endif
#ifndef TARVEX_BUILD_SERVICE_URL
#define TARVEX_BUILD_SERVICE_URL "http://127.0.0.1:8080/tarvex/"
#endif
#ifndef TARVEX_BUILD_AVATAR_URL
#define TARVEX_BUILD_AVATAR_URL "http://127.0.0.1:8080/avatars/"
#endif

namespace tarvex {

namespace {
Settings& current() { return hp::Current<GameSettings>::get().settings; }
}  // namespace

const Settings& build_settings() {
  // The braces fill the members in their declared order: token, service URL, avatar URL.
  static const Settings s{TARVEX_BUILD_TOKEN, TARVEX_BUILD_SERVICE_URL, TARVEX_BUILD_AVATAR_URL};
  return s;
}

const Settings& settings() { return current(); }
void set_token(const std::string& token) { current().token = token; }
void set_service_url(const std::string& url) { current().service_url = url; }
void set_avatar_url(const std::string& url) { current().avatar_url = url; }
void reset_settings() { current() = build_settings(); }

}  // namespace tarvex
