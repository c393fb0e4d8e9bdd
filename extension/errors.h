// The error set of argument conversion.
#pragma once

#include <string_view>  // std::string_view

namespace trelvane {

// Why Arguments::parse failed. All but OutOfMemory come back with an
// interpreter exception already pending.
enum class ParseError {
  ParseFailed,
  InvalidList,
  InvalidListItem,
  InvalidString,
  OutOfMemory,
};

// The member's name, as written after "error.".
std::string_view name(ParseError error) noexcept;

// The ValueError text for a failure that left no exception pending.
const char* message(ParseError error) noexcept;

}  // namespace trelvane
