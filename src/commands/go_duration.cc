/*
 * Turns duration text such as "1h30m" into signed 64-bit nanoseconds. Both public functions share
 * one parser and differ only in whether "d" counts as a unit. It takes off the sign, adds up
 * number-and-unit pairs in an unsigned total, and applies the sign last. It consumes a second view
 * of the text, so that errors can quote the input whole.
 */
#include "commands/go_duration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace stowbay::commands {
namespace {

// 2^63 is the magnitude of INT64_MIN, one more than the largest positive count. Sums may reach it
// so that the most negative duration parses; the positive case is cut off at the end.
constexpr uint64_t kLimit = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint64_t> UnitNanoseconds(std::string_view unit, bool days) {
  if (days && unit == "d") return uint64_t{24} * 3600 * 1000000000;
  static constexpr std::pair<std::string_view, uint64_t> kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", uint64_t{60} * 1000000000},
      {"h", uint64_t{3600} * 1000000000},
  };
  for (const auto& [name, nanoseconds] : kUnits) {
    if (name == unit) return nanoseconds;
  }
  return std::nullopt;
}

base::Error Invalid(std::string_view text) {
  std::string message = "time: invalid duration \"";
  message += text;
  message += "\"";
  return base::Error{std::move(message)};
}

base::Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text, bool days) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Tested after the sign is gone, so "+0" and "-0" pass too; any other number needs a unit.
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return Invalid(text);
  uint64_t total = 0;
  while (!rest.empty()) {
    if (rest[0] != '.' && !IsDigit(rest[0])) return Invalid(text);
    // The whole part; more than 2^63 is out of range.
    uint64_t whole = 0;
    size_t digits = 0;
    for (; digits < rest.size() && IsDigit(rest[digits]); ++digits) {
      // Checking before the multiplication keeps the product from wrapping around 64 bits.
      if (whole > kLimit / 10) return Invalid(text);
      whole = whole * 10 + static_cast<uint64_t>(rest[digits] - '0');
      if (whole > kLimit) return Invalid(text);
    }
    const bool has_whole = digits > 0;
    rest.remove_prefix(digits);
    // The fraction: digits past what 63 bits hold are dropped.
    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      bool overflow = false;
      size_t n = 0;
      for (; n < rest.size() && IsDigit(rest[n]); ++n) {
        // Surplus digits are still stepped over, so that the unit is found behind them, but they
        // change neither fraction nor scale.
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t next = fraction * 10 + static_cast<uint64_t>(rest[n] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = n > 0;
      rest.remove_prefix(n);
    }
    if (!has_whole && !has_fraction) return Invalid(text);
    size_t unit_length = 0;
    while (unit_length < rest.size() && rest[unit_length] != '.' && !IsDigit(rest[unit_length])) ++unit_length;
    if (unit_length == 0) {
      std::string message = "time: missing unit in duration \"";
      message += text;
      message += "\"";
      return base::Error{std::move(message)};
    }
    const std::string_view unit_text = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    const std::optional<uint64_t> unit = UnitNanoseconds(unit_text, days);
    if (!unit) {
      std::string message = "time: unknown unit \"";
      message += unit_text;
      message += "\" in duration \"";
      message += text;
      message += "\"";
      return base::Error{std::move(message)};
    }
    if (whole > kLimit / *unit) return Invalid(text);
    uint64_t value = whole * *unit;
    if (fraction > 0) {
      // For "1.5h" the fraction is 5 and the scale 10, which adds 5 * (3600e9 / 10) = 1800e9 ns to
      // the whole hour. The cast drops any part of a nanosecond.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (value > kLimit) return Invalid(text);
    }
    total += value;
    if (total > kLimit) return Invalid(text);
  }
  if (negative) {
    // 2^63 has no positive int64 counterpart to negate, so INT64_MIN is returned directly.
    return std::chrono::nanoseconds(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
  }
  if (total > kLimit - 1) return Invalid(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace

base::Expected<std::chrono::nanoseconds> ParseGoDuration(std::string_view text) { return ParseDuration(text, false); }

base::Expected<std::chrono::nanoseconds> ParseDurationWithDays(std::string_view text) {
  return ParseDuration(text, true);
}

}  // namespace stowbay::commands
