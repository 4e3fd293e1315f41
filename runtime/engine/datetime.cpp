/*
 * Converts between calendar fields and a plain count of seconds by way of a day number, which two
 * helpers turn into a year, month and day and back. Month and day overflow is settled while
 * creating a value, and range limits are applied while splitting one. The current time enters as
 * local clock fields, so values follow the wall clock, including its jumps.
 */
#include "datetime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace hp {

namespace {

// Days from 1970-01-01 in the proleptic Gregorian calendar (eras of 400 years).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years run from March, so the leap day comes last; January and February belong to the year
  // before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days before a month counted from March: April is 1, and (153 + 2) / 5 gives March's 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days come out before dividing by 365. On the era's last day, 146096, this gives 145999 /
  // 365 = 399; without the last term it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

constexpr double max_abs_seconds = 6.0e12;  // about ±190000 years

}  // namespace

double datetime_create(int year, int month, int day, int hour, int minute, int second) {
  std::int64_t y = year;
  std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
  // Rounds down for negative months too: month 0 gives m0 = -1, so one year back and, below,
  // December.
  y += m0 >= 0 ? m0 / 12 : (m0 - 11) / 12;
  m0 = ((m0 % 12) + 12) % 12;
  // The day is added as an offset from the first, so day 0 is the last day of the month before.
  std::int64_t days = days_from_civil(y, m0 + 1, 1) + (static_cast<std::int64_t>(day) - 1);
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

DateParts datetime_parts(double v) {
  if (!std::isfinite(v)) v = 0;
  // The limit must come before the cast, since converting a double outside the integer's range is
  // undefined.
  if (v > max_abs_seconds) v = max_abs_seconds;
  if (v < -max_abs_seconds) v = -max_abs_seconds;
  auto s = static_cast<std::int64_t>(std::floor(v));
  // Rounds down, so rem stays in 0 to 86399: -1 gives day -1 and rem 86399, which is 1969-12-31
  // 23:59:59.
  std::int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  std::int64_t rem = s - days * 86400;
  DateParts p;
  std::int64_t y;
  civil_from_days(days, y, p.month, p.day);
  p.year = static_cast<int>(y);
  p.hour = static_cast<int>(rem / 3600);
  p.minute = static_cast<int>(rem / 60 % 60);
  p.second = static_cast<int>(rem % 60);
  return p;
}

double datetime_inc_second(double v) { return v + 1; }

double datetime_now() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return datetime_create(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

std::string datetime_text(double v) {
  DateParts p = datetime_parts(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

}  // namespace hp
