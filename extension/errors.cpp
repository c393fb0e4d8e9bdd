#include "errors.h"

namespace trelvane {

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
