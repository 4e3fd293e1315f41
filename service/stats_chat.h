// The reply formats of the statistics and chat endpoints.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

// "key:value|" entries; the key ends at the first ":", so a value keeps its
// own colons. Entries without ":" are left out, as is text after the last "|".
std::vector<std::pair<std::string, std::string>> parse_stats(const std::string& text);
// A reply from a broken service cannot flood memory: entries past this many
// are ignored.
constexpr std::size_t max_stats_entries = 10000;

struct ChatEntry {
  std::string user, timestamp, text, room;
};
// Up to 30 chunks ended by "|||", each user "%%%" time "%%%" text "%%%" room;
// only the chunks a room can hold are read, however long the reply.
std::vector<ChatEntry> parse_chat(const std::string& text);

// A number as the service writes one; 0 for anything else.
double reply_number(const std::string& s);

}  // namespace tarvex
