// The reply formats of the high-score endpoints.
#pragma once
#include <string>
#include <vector>

namespace tarvex {

struct Record {
  std::string user;
  double score = 0;
  std::string timestamp;
};

// More than this many records in one reply are ignored, and a table list
// naming more tables requests only this many: a reply from a broken service
// cannot flood memory or the network.
constexpr std::size_t max_records_per_reply = 10000;
constexpr std::size_t max_listed_tables = 100;

// "user_score_timestamp|" repeated; text after the last "|" is ignored.
std::vector<Record> parse_records(const std::string& text);
// "1_2_" names tables 1 and 2: one table per "_", each id the first
// character of what remains.
std::vector<std::string> parse_table_list(const std::string& text, bool* capped = nullptr);
// The table id in a table request's URL: what follows "?table=" up to "&",
// within the 15 characters that begin at "?table=".
std::string table_id_of_url(const std::string& url);
// The id in a time-limited request's URL: between "?table=" and "&from=".
std::string time_table_id_of_url(const std::string& url);

}  // namespace tarvex
