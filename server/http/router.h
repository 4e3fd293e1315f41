#pragma once
// Binds the protocol to cpp-httplib: POST <any base path>/ENDPOINT answers the
// protocol, GET <base>/avatars/NAME.png serves pictures.
namespace httplib {
class Server;
}

namespace tarvexd::protocol {
struct Services;
}

namespace tarvexd::http {

void install_routes(httplib::Server& server, protocol::Services& services);

}  // namespace tarvexd::http
