// The browser's backend and HTTP transport (the WebAssembly build only).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/engine/backend.h"
#include "runtime/net/http.h"

namespace hp {

// listen: take the page's keys, mouse and touches and make sound; a replay
// check runs without either.
std::unique_ptr<Backend> make_web_backend(const SpriteBank& bank, const std::string& asset_dir,
                                          std::vector<ScriptedEvent> script, bool listen);
// Posts through the browser's fetch, to the origin that served the page.
std::unique_ptr<HttpTransport> make_fetch_transport(const HttpSettings& settings = {});

}  // namespace hp
