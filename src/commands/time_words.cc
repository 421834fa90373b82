#include "commands/time_words.h"

#include <cstdint>
#include <string_view>

#include "kit/terminal/format.h"

namespace stowbay::commands {
namespace {

using Nanoseconds = std::int64_t;

constexpr Nanoseconds kSecond = 1'000'000'000;
constexpr Nanoseconds kMinute = 60 * kSecond;
constexpr Nanoseconds kHour = 60 * kMinute;
constexpr Nanoseconds kDay = 24 * kHour;

// One row of the words table: a distance below `limit` is written with
// `format`; %d is the distance divided by `divisor` (0: no count) and %s is
// "ago" or "from now".
struct Magnitude {
  Nanoseconds limit;
  std::string_view format;
  Nanoseconds divisor;
};

constexpr Magnitude kMagnitudes[] = {
    {kSecond, "now", 0},
    {2 * kSecond, "1 second %s", 0},
    {kMinute, "%d seconds %s", kSecond},
    {2 * kMinute, "1 minute %s", 0},
    {kHour, "%d minutes %s", kMinute},
    {2 * kHour, "1 hour %s", 0},
    {kDay, "%d hours %s", kHour},
    {2 * kDay, "1 day %s", 0},
    {7 * kDay, "%d days %s", kDay},
    {14 * kDay, "1 week %s", 0},
    {30 * kDay, "%d weeks %s", 7 * kDay},
    {60 * kDay, "1 month %s", 0},
    {360 * kDay, "%d months %s", 30 * kDay},
    {540 * kDay, "1 year %s", 0},
    {720 * kDay, "2 years %s", 0},
    {13320 * kDay, "%d years %s", 360 * kDay},
};

// Distances of more seconds than this are past the last row of the table and
// are not computed in nanoseconds, which would overflow.
constexpr std::int64_t kFarSeconds = 4'000'000'000;

}  // namespace

std::string RelativeTimeWords(std::int64_t then, std::chrono::system_clock::time_point now) {
  const Nanoseconds now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t now_seconds = now_ns / kSecond;
  Nanoseconds now_fraction = now_ns % kSecond;
  if (now_fraction < 0) {
    now_fraction += kSecond;
    --now_seconds;
  }

  const bool future = then > now_seconds;
  const std::string_view word = future ? "from now" : "ago";
  bool far = false;
  Nanoseconds distance = 0;
  if (future) {
    far = then - now_seconds > kFarSeconds;
    if (!far) distance = (then - now_seconds) * kSecond - now_fraction;
  } else {
    far = then < now_seconds - kFarSeconds;
    if (!far) distance = (now_seconds - then) * kSecond + now_fraction;
  }

  if (!far) {
    for (const Magnitude& magnitude : kMagnitudes) {
      if (distance >= magnitude.limit) continue;
      if (magnitude.format.find('%') == std::string_view::npos) return std::string(magnitude.format);
      if (magnitude.divisor == 0) return kit::terminal::Sprintf(magnitude.format, word);
      return kit::terminal::Sprintf(magnitude.format, distance / magnitude.divisor, word);
    }
  }
  return kit::terminal::Sprintf("a long while %s", word);
}

}  // namespace stowbay::commands
