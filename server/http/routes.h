#pragma once
// The protocol's routes: POST <any base path>/ENDPOINT answers the protocol,
// GET <base>/avatars/NAME.png serves pictures.
namespace tarvexd::protocol {
struct Services;
}

namespace tarvexd::http {

class Router;

void install_protocol_routes(Router& router, protocol::Services& services);

}  // namespace tarvexd::http
