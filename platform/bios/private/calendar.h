// Calendar arithmetic of the real-time clock (proleptic Gregorian, days counted from
// 1980-01-01, the DOS epoch).
#pragma once

#include <cstdint>

namespace platform::calendar {

struct Date {
  unsigned year, month, day;
};
int64_t DaysSince1980(unsigned year, unsigned month, unsigned day);
Date FromDays1980(int64_t days);

}  // namespace platform::calendar
