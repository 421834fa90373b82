#include "commands/time_words.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace stowbay::commands {

std::string TimeWords(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  const auto difference = duration_cast<std::chrono::seconds>(now - then).count();
  const std::string suffix = difference >= 0 ? "ago" : "from now";
  // Seconds, without the sign; a difference of the most negative value
  // cannot be negated and is a long while anyway.
  const uint64_t d = difference >= 0 ? static_cast<uint64_t>(difference) : 0 - static_cast<uint64_t>(difference);
  constexpr uint64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour, kWeek = 7 * kDay, kMonth = 30 * kDay,
                     kYear = 360 * kDay;
  auto count = [&](uint64_t unit, const char* noun) { return std::to_string(d / unit) + noun + suffix; };
  if (d < 1) return "now";
  if (d < 2) return "1 second " + suffix;
  if (d < kMinute) return count(1, " seconds ");
  if (d < 2 * kMinute) return "1 minute " + suffix;
  if (d < kHour) return count(kMinute, " minutes ");
  if (d < 2 * kHour) return "1 hour " + suffix;
  if (d < kDay) return count(kHour, " hours ");
  if (d < 2 * kDay) return "1 day " + suffix;
  if (d < 7 * kDay) return count(kDay, " days ");
  if (d < 14 * kDay) return "1 week " + suffix;
  if (d < 30 * kDay) return count(kWeek, " weeks ");
  if (d < 60 * kDay) return "1 month " + suffix;
  if (d < 360 * kDay) return count(kMonth, " months ");
  if (d < 540 * kDay) return "1 year " + suffix;
  if (d < 720 * kDay) return "2 years " + suffix;
  if (d < 13320 * kDay) return count(kYear, " years ");
  return "a long while " + suffix;
}

std::string HumanUnits(double amount, double base, std::initializer_list<std::string_view> units) {
  const std::string_view* unit = units.begin();
  char text[64];
  if (amount < 10) {
    std::snprintf(text, sizeof text, "%.0f %.*s", std::floor(amount), static_cast<int>(unit->size()), unit->data());
    return text;
  }
  double value = amount;
  while (value >= base && unit + 1 != units.end()) {
    value /= base;
    ++unit;
  }
  const double rounded = std::floor(value * 10 + 0.5) / 10;
  // "%.0f" rounds an exact half to the even neighbour.
  std::snprintf(text, sizeof text, rounded < 10 ? "%.1f %.*s" : "%.0f %.*s", rounded, static_cast<int>(unit->size()),
                unit->data());
  return text;
}

}  // namespace stowbay::commands
