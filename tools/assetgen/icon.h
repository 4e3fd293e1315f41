// The desktop icon at each size a desktop looks for.
#pragma once
#include <string>

namespace assetgen {
constexpr int kIconSizes[] = {32, 64, 128, 256};
// Writes hookpop-SIZE.png for every size into dir.
bool write_icons(const std::string& dir, std::string& error);
}  // namespace assetgen
