/*
 * Scales a count to a unit prefix and prints it as a short text, choosing the unit before
 * rounding.
 */
#include "commands/human_units.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace stowbay::commands {

std::string FormatUnits(uint64_t count, uint64_t base, int unit_exponent) {
  static constexpr std::string_view kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  constexpr int kLargest = 6;
  if (count == 0 || (unit_exponent == 0 && count < 10)) return std::to_string(count) + " B";
  int exponent = unit_exponent;
  uint64_t scale = 1;
  // `scale` grows only while the product still fits into `count`, so it cannot overflow: 4300000
  // with base 1000 stops at 1000000, "MB".
  while (exponent < kLargest && count / scale >= base) {
    scale *= base;
    ++exponent;
  }
  const long double value = static_cast<long double>(count) / static_cast<long double>(scale);
  // Rounding cannot move the value to the next unit: 999999 bytes give 999.999, then 1000.0, shown
  // as "1000 kB".
  const double rounded = static_cast<double>(std::floor(value * 10 + 0.5L) / 10);
  // One decimal below 10, else a whole number with ties to even, as printf
  // rounds.
  char digits[64];
  const int precision = rounded < 10 ? 1 : 0;
  auto written = std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, precision);
  return std::string(digits, written.ptr) + " " + std::string(kUnits[exponent]);
}

}  // namespace stowbay::commands
