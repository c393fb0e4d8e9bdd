#include "errors.h"

namespace trelvane {

std::string_view name(ParseError error) noexcept {
  switch (error) {
    case ParseError::ParseFailed: return "ParseFailed";
    case ParseError::InvalidList: return "InvalidList";
    case ParseError::InvalidListItem: return "InvalidListItem";
    case ParseError::InvalidString: return "InvalidString";
    case ParseError::OutOfMemory: return "OutOfMemory";
  }
  return "Unexpected";
}

const char* message(ParseError error) noexcept {
  switch (error) {
    case ParseError::ParseFailed: return "Failed to parse arguments";
    case ParseError::InvalidList: return "Invalid list provided";
    case ParseError::InvalidListItem: return "Invalid list item";
    case ParseError::InvalidString: return "Expected list of strings";
    case ParseError::OutOfMemory: return "Out of memory";
  }
  return "Failed to parse arguments";
}

}  // namespace trelvane
