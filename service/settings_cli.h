// The switches --service-url, --avatar-url and --token for any program that
// parses its command line with CLI11 (the game, tarvex-cli).
#pragma once
#include <CLI/CLI.hpp>

#include "service/settings.h"

namespace tarvex {

// A program that starts a service of its own when none is named (the game)
// says so in `own_default` instead of showing the build's URLs, which it
// would not use.
inline void add_setting_options(CLI::App& app, const std::string& own_default = "") {
  if (own_default.empty()) {
    app.add_option_function<std::string>("--service-url", set_service_url, "service base URL")
        ->default_str(build_settings().service_url);
    app.add_option_function<std::string>("--avatar-url", set_avatar_url, "avatar base URL")
        ->default_str(build_settings().avatar_url);
  } else {
    app.add_option_function<std::string>("--service-url", set_service_url,
                                         "service base URL (default: " + own_default + ")");
    app.add_option_function<std::string>(
        "--avatar-url", set_avatar_url,
        "avatar base URL (default: those of the game's own service; with --service-url, " +
            build_settings().avatar_url + ")");
  }
  // The token's value is not shown in --help: it identifies the game.
  app.add_option_function<std::string>("--token", set_token, "service token of the game");
}

}  // namespace tarvex
