// Integers as text, for the report and the diagnostics on standard error.
#pragma once

#include <array>        // std::array
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint64_t
#include <string_view>  // std::string_view

namespace trelvane {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// The digits of one integer, made in place. std::to_chars would do the same
// through a call into the C++ runtime library, which the module does without.
class NumberText {
 public:
  // Decimal, with '-' in front of a negative value.
  [[nodiscard]] static NumberText decimal(Int128 value) noexcept;
  // Lower-case hexadecimal, without a prefix.
  [[nodiscard]] static NumberText hex(std::uint64_t value) noexcept;

  // The digits live in this object: a temporary's would be gone before use.
  [[nodiscard]] std::string_view view() const& noexcept {
    return {digits_.data() + first_, digits_.size() - first_};
  }
  std::string_view view() const&& = delete;

 private:
  NumberText() noexcept = default;
  void prependDigits(UInt128 magnitude, unsigned base) noexcept;
  void prepend(char character) noexcept { digits_[--first_] = character; }

  // The most negative Int128 has 39 digits, and its sign.
  std::array<char, 40> digits_;
  std::size_t first_ = digits_.size();
};

}  // namespace trelvane
