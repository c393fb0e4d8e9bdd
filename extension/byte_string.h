// Byte strings and path lists: views of bytes owned elsewhere.
#pragma once

#include <span>         // std::span
#include <string_view>  // std::string_view

namespace trelvane {

// Pointer and length; no terminator, no encoding check, exact comparison.
using ByteString = std::string_view;

// An array of byte strings. The array belongs to whoever allocated it; the
// bytes it points to are always borrowed.
using ByteStrings = std::span<ByteString>;

}  // namespace trelvane
