// Date-times as plain numbers, so they pass through dynamic values: seconds
// since 1970-01-01 00:00:00 of the local calendar (no zone is attached; a
// value means the wall-clock time its parts say). Fractions are parts of a
// second.
#pragma once
#include <string>

namespace hp {

struct DateParts {
  int year = 1970, month = 1, day = 1;  // month 1 to 12
  int hour = 0, minute = 0, second = 0;
};

// Parts outside their ranges carry over (month 13 is January of the next year).
double datetime_create(int year, int month, int day, int hour, int minute, int second);
// The whole second a value falls in; values beyond years ±200000 are clamped.
DateParts datetime_parts(double v);
double datetime_inc_second(double v);
// The current local date-time, in whole seconds.
double datetime_now();
// The platform's standard text, "YYYY-MM-DD HH:MM:SS".
std::string datetime_text(double v);

}  // namespace hp
