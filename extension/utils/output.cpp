/*
 * Picks the report's colour set by asking whether standard output is a terminal, and writes three
 * kinds of diagnostic line to standard error, each built from text pieces handed to
 * writeToStandardError in one call.
 */
#include "output.h"

#include <unistd.h>  // isatty()

#include "../io.h"           // writeToStandardError()
#include "../number_text.h"  // NumberText

namespace trelvane {

ColorSet Colors::select() noexcept {
  // isatty answers 0 for every failure too, a closed descriptor included.
  return isatty(STDOUT_FILENO) != 0 ? ansi : none;
}

void reportUnexpectedErrno(int error_number) noexcept {
  // The number becomes text first, because the line is written only from string pieces.
  const NumberText number = NumberText::decimal(error_number);
  writeToStandardError({"unexpected errno: ", number.view(), "\n"});
}

void reportLostContent(std::string_view path) noexcept {
  writeToStandardError({"error: could not restore the content of ", path,
                        " after a failed write; its first bytes may be lost\n"});
}

// The path goes into the line as given, with no quoting or escaping.
void reportBytesPastEnd(std::string_view path) noexcept {
  writeToStandardError({"error: could not cut ", path,
                        " back to its length after a failed write; its old bytes are back at"
                        " its start, but bytes of the failed write may remain past their end\n"});
}

}  // namespace trelvane
