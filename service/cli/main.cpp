// tarvex-cli: the Tarvex client on a headless frame loop, driven by commands
// on standard input (see commands.h). For trying a deployment of the service
// and for the end-to-end tests.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#include "service/cli/commands.h"
#include "service/settings_cli.h"
#include "service/tarvex.h"

int main(int argc, char** argv) {
  CLI::App app{"Drive the Tarvex service client from commands on standard input."};
  std::string data_dir;
  long long seed = -1;
  bool offline = false;
  app.add_option("--data-dir", data_dir, "the program's file area (logs, local copies)");
  app.add_option("--seed", seed, "fixed random seed");
  app.add_flag("--offline", offline, "the platform reports no network connection");
  tarvex::add_setting_options(app);
  app.footer(
      "Commands, one a line: NAME ARG... (a public routine; prints \"= \" and the result),\n"
      "frames N, settle [N] (until no request is in flight, at most N frames, default 600), quit.\n"
      "Exit status: 0, or 1 when a command was refused (\"error: ...\"), 2 for a bad command line.\n"
      "Arguments: numbers, \"texts\", entity kind names (Tarvex_Object), token (the token setting), @FILE (the file's "
      "text, e.g. a replay for\n"
      "Tarvex_Run_Submit).");
  // Exit codes: 2 for a bad command line, 1 for a failure (the data folder,
  // or any command line refused with "error: ..."), 0 for success.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  hp::Runtime rt;
  rt.debug().set_echo(false);
  rt.debug().set_listener([](const std::string& m) { std::cout << "debug: " << m << "\n" << std::flush; });
  if (data_dir.empty()) data_dir = hp::default_data_dir();
  if (!hp::ensure_dir(data_dir)) {
    std::cerr << "tarvex-cli: cannot use the data directory " << data_dir << "\n";
    return 1;
  }
  rt.set_data_dir(data_dir);
  if (seed >= 0) rt.set_fixed_seed(static_cast<std::uint64_t>(seed));
  if (offline) hp::set_network_override(false);
  tarvex::register_service_kinds(rt.kinds());
  hp::Http http(rt);
  hp::SceneDef scene;
  scene.name = "tarvex-cli";
  rt.start_scene(scene);

  tarvex::cli::Driver driver(rt, http, std::cout);
  std::string line;
  while (std::getline(std::cin, line))
    if (!driver.run_line(line)) return driver.failed() ? 1 : 0;
  driver.quit();
  return driver.failed() ? 1 : 0;
}
