#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace stowbay::kit::terminal {

// One argument of `Sprintf`, already reduced to a basic kind.
struct FormatArg {
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool> value;
};

// True for the types that print as text: strings, string views, character
// pointers and single characters.
template <typename T>
inline constexpr bool IsTextValue =
    std::is_convertible_v<const T&, std::string_view> || std::is_same_v<std::decay_t<T>, char>;

template <typename T>
FormatArg ToFormatArg(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return {value};
  } else if constexpr (std::is_same_v<D, char>) {
    return {std::string(1, value)};
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<const T&, std::string_view>) {
    return {value == nullptr ? std::string("<nil>") : std::string(value)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(value))};
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return {static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_integral_v<D>) {
    return {static_cast<std::uint64_t>(value)};
  } else if constexpr (std::is_enum_v<D>) {
    return {static_cast<std::int64_t>(value)};
  } else if constexpr (std::is_floating_point_v<D>) {
    return {static_cast<double>(value)};
  } else if constexpr (std::is_same_v<D, base::Error>) {
    return {value.message};
  } else {
    std::ostringstream text;
    text << value;
    return {text.str()};
  }
}

// Fill `format` with `args`. Verbs: %v %s %q %d %x %X %o %b %c %t %f %F %e %E
// %g %G and %%, with the flags "-+# 0", a width and a precision ("*" takes
// them from the arguments). Like Go's fmt: %v prints any value in its natural
// form, a missing argument prints "%!v(MISSING)" and extra ones are listed as
// "%!(EXTRA ...)".
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// Fill the printf-style `format` with `values` (see FormatArgs).
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... values) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg args[] = {ToFormatArg(values)...};
    return FormatArgs(format, args);
  }
}

// Return the natural text form of `value` (what %v prints).
template <typename T>
std::string FormatValue(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T>) {
    return std::string(std::string_view(value));
  } else {
    return Sprintf("%v", value);
  }
}

}  // namespace stowbay::kit::terminal
