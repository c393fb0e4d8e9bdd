// Result: a value or an error, the one shape of every fallible operation.
#pragma once

#include <optional>  // std::optional
#include <utility>   // std::move
#include <variant>   // std::variant

namespace trelvane {

namespace result_detail {

// Reading the side a result does not hold is a bug in the caller; it stops
// the process at once instead of reading memory that holds something else.
[[noreturn]] inline void wrongSide() noexcept { __builtin_trap(); }

}  // namespace result_detail

// Holds either a T or an E (the two types differ). Callers test `ok()` and
// then read the side it names: `if (!result.ok()) return result.error();`.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  constexpr Result(T value) : state_(std::move(value)) {}  // implicit by design
  constexpr Result(E error) : state_(error) {}             // implicit by design

  constexpr bool ok() const noexcept { return state_.index() == 0; }
  constexpr T& value() noexcept {
    if (!ok()) result_detail::wrongSide();
    return *std::get_if<0>(&state_);
  }
  constexpr const T& value() const noexcept {
    if (!ok()) result_detail::wrongSide();
    return *std::get_if<0>(&state_);
  }
  constexpr E error() const noexcept {
    if (ok()) result_detail::wrongSide();
    return *std::get_if<1>(&state_);
  }

 private:
  std::variant<T, E> state_;
};

// Success without a value, or an error: `return {};` is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  constexpr Result() noexcept = default;
  constexpr Result(E error) noexcept : error_(error) {}  // implicit by design

  constexpr bool ok() const noexcept { return !error_.has_value(); }
  constexpr E error() const noexcept {
    if (ok()) result_detail::wrongSide();
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace trelvane
