#pragma once
// The service's date-time text, "Jan 5, 2000 09:03:07", always in UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvexd {

int64_t now_seconds();
int64_t now_millis();  // for rates; Unix time in milliseconds
std::string format_server_time(int64_t epoch_seconds);
void append_server_time(std::string& out, int64_t epoch_seconds);
// Accepts the day with or without a leading zero; rejects anything else.
std::optional<int64_t> parse_server_time(std::string_view text);

}  // namespace tarvexd
