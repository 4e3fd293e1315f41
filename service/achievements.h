// The reply format of the achievements endpoint: the game's list, "$", the
// user's list.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

struct AchievementLists {
  std::vector<std::pair<std::string, std::string>> game;  // id, title
  std::vector<std::string> user;                          // earned ids
  bool user_part_empty = true;
};

// A reply from a broken service cannot flood memory or the debug channel:
// elements past this many in either list are ignored.
constexpr std::size_t max_achievements_per_reply = 10000;

// Game elements "id_title|" (the title keeps any further "_"), then after the
// first "$" user elements "id|" with empty ones skipped and further "$"
// dropped. Text after the last "|" of a list is ignored.
AchievementLists parse_achievements(const std::string& text);

}  // namespace tarvex
