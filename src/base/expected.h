#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace stowbay::base {

// An error value whose message is ready to show (or to wrap into a message).
struct Error {
  std::string message;
};

// Build an `Error` carrying `message`; the return value converts to any
// `Expected<T>`.
inline Error MakeError(std::string message) { return Error{std::move(message)}; }

// A subset of std::expected: either a value of type `T` or an `Error`.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  Expected(const T& value) : state_(std::in_place_index<0>, value) {}
  Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Expected<T>> && !std::is_same_v<std::decay_t<U>, T>)
  Expected(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// `Expected<void>`: success or an `Error`.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  const Error& error() const& {
    assert(!has_value());
    return *error_;
  }
  Error&& error() && {
    assert(!has_value());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

}  // namespace stowbay::base

// Evaluate `expr` (an Expected); on error return that error from the calling
// function, otherwise yield the value (GNU statement expression).
#define SB_TRY(expr)                                        \
  ({                                                        \
    auto sb_try_result_ = (expr);                           \
    if (!sb_try_result_) return std::move(sb_try_result_).error(); \
    std::move(sb_try_result_).value();                      \
  })

// Check an invariant that only a bug can break.
#define SB_ASSERT(cond)                                                            \
  do {                                                                             \
    if (!(cond)) ::stowbay::base::AssertionFailed(__FILE__, __LINE__, #cond);      \
  } while (false)

namespace stowbay::base {
[[noreturn]] void AssertionFailed(const char* file, int line, const char* condition);
}
