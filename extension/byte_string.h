// Byte strings and path lists: views of bytes owned elsewhere.
#pragma once

#include <algorithm>    // std::min
#include <cstddef>      // std::size_t
#include <span>         // std::span
#include <string_view>  // std::string_view

namespace trelvane {

// Pointer and length; no terminator, no encoding check, exact comparison.
using ByteString = std::string_view;

// Slices that never throw. std::string_view::substr throws std::out_of_range
// for a position past the end, from the C++ runtime library, which the module
// does without; these clamp instead.
constexpr ByteString firstBytes(ByteString bytes, std::size_t count) noexcept {
  return {bytes.data(), std::min(count, bytes.size())};
}
constexpr ByteString bytesFrom(ByteString bytes, std::size_t position) noexcept {
  position = std::min(position, bytes.size());
  return {bytes.data() + position, bytes.size() - position};
}

// An array of byte strings. The array belongs to whoever allocated it; the
// bytes it points to are always borrowed.
using ByteStrings = std::span<ByteString>;

}  // namespace trelvane
