/*
 * Converts Unix seconds to and from UTC text with integer arithmetic alone, and reads the system
 * clock. Formatting splits the seconds into a day number and a time of day, then civil_from_days
 * turns the day number into a date; parsing checks the text piece by piece and goes back through
 * days_from_civil. Both conversions count years from March, which puts the leap day last. No state
 * is kept between calls.
 */
#include "server/datetime.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

namespace tarvexd {
namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Proleptic Gregorian conversions without the C library's time zone state.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before, so a leap day ends its year and shifts no
  // later month.
  y -= m <= 2;
  // Integer division truncates toward zero; taking off 399 first floors negative years, so yoe
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, 719468 those from March 1 of year 0 to the Unix epoch:
  // January 1, 1970 gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days. On an era's last day, 146096, they give (146096 - 100 +
  // 4 - 1) / 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// On failure s is left as it was. Digits past max_digits stay in s, so the caller's next literal
// refuses them.
bool take_number(std::string_view& s, size_t min_digits, size_t max_digits, int64_t& out) {
  size_t n = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < min_digits) return false;
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

bool take(std::string_view& s, std::string_view lit) {
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

}  // namespace

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Written out by hand: a table reply formats a hundred of these, and snprintf
// was a sixth of the reply's cost.
void append_server_time(std::string& out, int64_t t) {
  // Rounds down, so times before 1970 still get a secs within the day: t = -1 gives day -1 and
  // 86399 seconds, 23:59:59 on December 31, 1969.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  int64_t y = 0;
  unsigned m = 1, d = 1;
  civil_from_days(days, y, m, d);
  char buf[64];
  char* p = buf;
  std::memcpy(p, kMonths[m - 1], 3);
  p += 3;
  *p++ = ' ';
  if (d >= 10) *p++ = static_cast<char>('0' + d / 10);
  *p++ = static_cast<char>('0' + d % 10);
  *p++ = ',';
  *p++ = ' ';
  p = std::to_chars(p, buf + 40, static_cast<long long>(y)).ptr;
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  *p++ = ' ';
  two(static_cast<int>(secs / 3600));
  *p++ = ':';
  two(static_cast<int>(secs / 60 % 60));
  *p++ = ':';
  two(static_cast<int>(secs % 60));
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string format_server_time(int64_t t) {
  std::string out;
  append_server_time(out, t);
  return out;
}

std::optional<int64_t> parse_server_time(std::string_view s) {
  if (s.size() < 3) return std::nullopt;
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (s.substr(0, 3) == kMonths[i]) month = i + 1;
  if (month == 0) return std::nullopt;
  s.remove_prefix(3);
  int64_t day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  if (!take(s, " ") || !take_number(s, 1, 2, day) || !take(s, ", ") || !take_number(s, 4, 4, year) || !take(s, " ") ||
      !take_number(s, 2, 2, hh) || !take(s, ":") || !take_number(s, 2, 2, mm) || !take(s, ":") ||
      !take_number(s, 2, 2, ss) || !s.empty())
    return std::nullopt;
  // month is already 1 to 12 here, as the table in days_in_month needs. February 29, 2023 is
  // refused against 28.
  if (day < 1 || day > days_in_month(year, month) || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace tarvexd
