// The error set of argument conversion.
#pragma once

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

// The ValueError text for a failure that left no exception pending.
const char* message(ParseError error) noexcept;

}  // namespace trelvane
