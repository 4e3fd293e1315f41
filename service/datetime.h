// The service's date-time text, "Jan 5, 2000 09:03:07", both ways.
#pragma once
#include <optional>
#include <string>

namespace tarvex {

std::string server_datetime_text(double v);
// Nothing when the text is not of that form.
std::optional<double> parse_server_datetime(const std::string& s);

}  // namespace tarvex
