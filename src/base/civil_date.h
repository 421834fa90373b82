#pragma once

// Calendar arithmetic without the C library's time zone: for parsing and
// writing timestamps the same way on every platform.

#include <cstdint>

namespace stowbay::base {

// Days since 1970-01-01 of `year`-`month`-`day` in the proleptic Gregorian
// calendar (month 1 to 12); negative before 1970.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2000, 2, 29) == 11016);
static_assert(DaysFromCivil(1969, 12, 31) == -1);

}  // namespace stowbay::base
