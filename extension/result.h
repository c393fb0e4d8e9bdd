// Result: a value or an error, for operations that report failure as a value.
#pragma once

#include <utility>  // std::move
#include <variant>  // std::variant

namespace trelvane {

// Holds either a T or an E; the two types must differ. Errors are small
// enums, so callers test `ok()` and then read one side.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : state_(error) {}             // NOLINT: implicit by design

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() noexcept { return *std::get_if<0>(&state_); }
  const T& value() const noexcept { return *std::get_if<0>(&state_); }
  E error() const noexcept { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace trelvane
