// The reply format of the login endpoint.
#pragma once
#include <string>
#include <utility>

namespace tarvex {

// "name|||checksum": the name before the first "|||", and the reply with
// every "name|||" taken out as the checksum. Without "|||" the name is empty
// and the whole reply is the checksum.
std::pair<std::string, std::string> split_login_reply(const std::string& text);

}  // namespace tarvex
