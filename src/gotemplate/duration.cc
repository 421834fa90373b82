#include "gotemplate/duration.h"

#include <limits>
#include <string_view>

namespace stowbay::gotemplate {
namespace {

constexpr std::int64_t kMicrosecond = 1000;
constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::int64_t kSecond = 1000 * kMillisecond;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kMinDuration = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxDuration = std::numeric_limits<std::int64_t>::max();

// Append the decimal digits of `value`.
void AppendUint(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Append `value` / 10^`precision` as a decimal number: the whole part, then
// "." and the fraction when it is not zero, without trailing zeros.
void AppendFixed(std::string& out, std::uint64_t value, int precision) {
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  AppendUint(out, value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return;
  std::string digits(static_cast<std::size_t>(precision), '0');
  for (std::size_t i = digits.size(); i-- > 0; fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

// Go's Duration.Round: to the nearest multiple of `m`, halves away from
// zero, saturating where the result would overflow.
std::int64_t Round(std::int64_t d, std::int64_t m) {
  if (m <= 0) return d;
  std::int64_t r = d % m;
  auto less_than_half = [m](std::int64_t x) {
    return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(m);
  };
  if (d < 0) {
    r = -r;
    if (less_than_half(r)) return d + r;
    if (d >= kMinDuration + (m - r)) return d - (m - r);
    return kMinDuration;
  }
  if (less_than_half(r)) return d - r;
  if (d <= kMaxDuration - (m - r)) return d + m - r;
  return kMaxDuration;
}

// A whole count of `unit` and the rest as a fraction, as Go's Seconds,
// Minutes and Hours compute it.
double InUnits(std::int64_t d, std::int64_t unit) {
  return static_cast<double>(d / unit) + static_cast<double>(d % unit) / static_cast<double>(unit);
}

std::vector<Method> DurationMethods(const Type* self) {
  const Type* i64 = BasicType(Kind::Int64);
  const Type* f64 = BasicType(Kind::Float64);
  const Type* to_int = FuncType({}, {i64});
  const Type* to_float = FuncType({}, {f64});
  const Type* to_self = FuncType({}, {self});
  const Type* by_self = FuncType({self}, {self});
  auto d = [](const Value& receiver) { return receiver.AsInt(); };
  auto make = [self](std::int64_t nanoseconds) { return Value::Int(nanoseconds, self); };
  using Args = std::span<const Value>;
  using Result = base::Expected<Value>;
  // Listed as Go's reflection lists them, by name.
  return {
      {"Abs", to_self,
       [d, make](const Value& r, Args) -> Result {
         std::int64_t v = d(r);
         return make(v >= 0 ? v : v == kMinDuration ? kMaxDuration : -v);
       }},
      {"Hours", to_float, [d](const Value& r, Args) -> Result { return Value::Float(InUnits(d(r), kHour)); }},
      {"Microseconds", to_int,
       [d](const Value& r, Args) -> Result { return Value::Int(d(r) / kMicrosecond, BasicType(Kind::Int64)); }},
      {"Milliseconds", to_int,
       [d](const Value& r, Args) -> Result { return Value::Int(d(r) / kMillisecond, BasicType(Kind::Int64)); }},
      {"Minutes", to_float, [d](const Value& r, Args) -> Result { return Value::Float(InUnits(d(r), kMinute)); }},
      {"Nanoseconds", to_int, [d](const Value& r, Args) -> Result { return Value::Int(d(r), BasicType(Kind::Int64)); }},
      {"Round", by_self, [d, make](const Value& r, Args a) -> Result { return make(Round(d(r), a[0].AsInt())); }},
      {"Seconds", to_float, [d](const Value& r, Args) -> Result { return Value::Float(InUnits(d(r), kSecond)); }},
      {"String", FuncType({}, {BasicType(Kind::String)}),
       [d](const Value& r, Args) -> Result { return Value::String(FormatDuration(d(r))); }},
      {"Truncate", by_self,
       [d, make](const Value& r, Args a) -> Result {
         std::int64_t m = a[0].AsInt();
         return make(m <= 0 ? d(r) : d(r) - d(r) % m);
       }},
  };
}

}  // namespace

const Type* DurationType() {
  static const Type* type = NamedType("time.Duration", Kind::Int64, DurationMethods);
  return type;
}

std::string FormatDuration(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  std::string out;
  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t u = static_cast<std::uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    out += '-';
    u = 0 - u;
  }
  if (u < static_cast<std::uint64_t>(kSecond)) {
    // Below a second the unit shrinks: "1.5ms", "2µs", "7ns".
    if (u < static_cast<std::uint64_t>(kMicrosecond)) {
      AppendUint(out, u);
      out += "ns";
    } else if (u < static_cast<std::uint64_t>(kMillisecond)) {
      AppendFixed(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendFixed(out, u, 6);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t second = static_cast<std::uint64_t>(kSecond);
  std::uint64_t seconds = u / second;
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  // Leading units that are zero are left out; once one is written, the
  // smaller ones follow even when zero ("1h0m0s").
  if (hours > 0) {
    AppendUint(out, hours);
    out += 'h';
  }
  if (hours > 0 || minutes > 0) {
    AppendUint(out, minutes);
    out += 'm';
  }
  AppendFixed(out, seconds % 60 * second + u % second, 9);
  out += 's';
  return out;
}

}  // namespace stowbay::gotemplate
