/*
 * Turns the engine's date number into the service's text, such as "Jan 5, 2000 09:03:07", and
 * back. server_datetime_text prints the parts of the number; parse_server_datetime cuts the text
 * apart from its end, checks each field against its range and only then builds a number. The two
 * public routines at the end wrap these for loosely typed values: outbound text that already holds
 * a letter is passed on untouched, and inbound text of the wrong form becomes 0 with a debug line.
 * No state is kept between calls.
 */
#include "service/datetime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/engine/datetime.h"
#include "service/state.h"
#include "service/tarvex.h"

namespace tarvex {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool has_letter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// A field of the text: decimal digits only, and within [lo, hi].
bool whole(const std::string& s, int lo, int hi, int& out) {
  // At most nine digits, so v stays within 999999999 and cannot overflow an int; leading zeros
  // count towards the nine. out is written only on success.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (unsigned char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

void erase_first(std::string& s, const std::string& what) {
  auto p = s.find(what);
  if (p != std::string::npos) s.erase(p, what.size());
}

}  // namespace

std::string server_datetime_text(double v) {
  hp::DateParts p = hp::datetime_parts(v);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %d, %d %02d:%02d:%02d", months[p.month - 1], p.day, p.year, p.hour, p.minute,
                p.second);
  return buf;
}

std::optional<double> parse_server_datetime(const std::string& s) {
  if (s.empty() || std::count(s.begin(), s.end(), ' ') != 3 || std::count(s.begin(), s.end(), ',') != 1 ||
      std::count(s.begin(), s.end(), ':') != 2)
    return std::nullopt;
  // The time is the last nine characters, " HH:MM:SS"; the date what precedes it.
  std::string time = s.size() > 9 ? s.substr(s.size() - 9) : s;
  // For "Jan 5, 2000 09:03:07" time is " 09:03:07" and date is left as "Jan 5, 2000"; below, the
  // colons at 3 and 6 give "09", "03" and "07".
  std::string date = s;
  erase_first(date, time);
  std::size_t c1 = time.find(':');
  std::size_t c2 = time.find(':', c1 + 1);
  // A time part that does not begin with its space would take a digit of
  // the year for the hour.
  if (time[0] != ' ' || c1 == std::string::npos || c2 == std::string::npos) return std::nullopt;
  std::string hour = time.substr(1, c1 - 1);
  std::string minute = time.substr(c1 + 1, c2 - c1 - 1);
  std::string second = time.substr(c2 + 1);

  std::string month = date.substr(0, 3);
  month.erase(std::remove(month.begin(), month.end(), ' '), month.end());
  date.erase(0, std::min<std::size_t>(3, date.size()));
  if (!date.empty() && date[0] == ' ') date.erase(0, 1);
  std::size_t comma = date.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string day = date.substr(0, comma);
  erase_first(day, " ");
  std::string year = date.substr(comma + 1);
  erase_first(year, " ");

  // mo stays 0 when no name matches; the comparison is case-sensitive, so "jan" is refused.
  int mo = 0;
  for (int i = 0; i < 12; ++i)
    if (month == months[i]) mo = i + 1;
  int y, d, h, mi, se;
  if (mo == 0 || !whole(year, 0, 99999, y) || !whole(day, 1, 31, d) || !whole(hour, 0, 23, h) ||
      !whole(minute, 0, 59, mi) || !whole(second, 0, 59, se))
    return std::nullopt;
  return hp::datetime_create(y, mo, d, h, mi, se);
}

}  // namespace tarvex

using namespace tarvex;

Value Tarvex_Backend_ClientToServer_Datetime(const Value& v) {
  std::string text = v.text();
  if (text.empty()) return "";
  // A letter means the text is taken as already in the service's form; this also lets "1e5"
  // through as text, unread as a number.
  if (has_letter(text)) return text;
  double n = v.number();
  if (v.is_text()) {
    // A text of digits alone is read as the number it spells.
    char* end = nullptr;
    n = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') n = 0;
  }
  return server_datetime_text(n);
}

Value Tarvex_Backend_ServerToClient_Datetime(const Value& s) {
  auto v = parse_server_datetime(s.text());
  if (!v) {
    debug("TarvexAPI: ERROR: PHP Datetime supplied is in illegal format!");
    return 0;
  }
  return *v;
}
