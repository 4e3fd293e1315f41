// A ready client on a scripted transport, made once per fuzzing process; each
// input is delivered as the reply text of one request URL.
#pragma once
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/engine/runtime.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#include "service/agent.h"
#include "service/settings.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex::fuzz {

class Client {
 public:
  static Client& get() {
    static Client c;
    return c;
  }

  void deliver(const std::string& url, const uint8_t* data, size_t size) {
    // A fresh transport each time: the requests a reply causes are dropped.
    http_->set_transport(std::make_unique<hp::ScriptedTransport>());
    state().api_ready = 1;
    hp::HttpReply reply{url, std::string(reinterpret_cast<const char*>(data), size), 200, true};
    TarvexObject* agent = rt_.first<TarvexObject>();
    dispatch(*agent, reply);
    rt_.debug().clear();
  }

  const std::string& base() const { return settings().service_url; }

 private:
  Client() {
    rt_.debug().set_echo(false);
    register_service_kinds(rt_.kinds());
    // The INI replies become local files: keep them out of the working folder.
    char dir[] = "/tmp/tarvex-fuzz-XXXXXX";
    if (::mkdtemp(dir)) rt_.set_data_dir(dir);
    rt_.start_scene(hp::SceneDef{});
    http_ = std::make_unique<hp::Http>(rt_, std::make_unique<hp::ScriptedTransport>());
    hp::set_network_override(true);
    Tarvex_Init("t_0123456789abc", hp::kind_of<TarvexObject>());
  }
  hp::Runtime rt_;
  std::unique_ptr<hp::Http> http_;
};

}  // namespace tarvex::fuzz
