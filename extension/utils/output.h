// Terminal colours for the report, and the diagnostic lines that go to
// standard error.
#pragma once

#include <string_view>  // std::string_view

namespace trelvane {

// Eight escape texts; every report line is written the same way with either
// set, and the empty set adds no byte.
struct ColorSet {
  std::string_view reset;
  std::string_view bold;
  std::string_view underline;
  std::string_view red;
  std::string_view green;
  std::string_view yellow;
  std::string_view blue;
  std::string_view purple;
};

namespace Colors {

// ECMA-48 SGR sequences.
inline constexpr ColorSet ansi{
    "\x1b[0m", "\x1b[1m", "\x1b[4m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m",
};

inline constexpr ColorSet none{"", "", "", "", "", "", "", ""};

// `ansi` when descriptor 1 is a terminal, else `none`. Asks afresh on every
// call and looks at nothing else: no environment variable, no argument.
ColorSet select() noexcept;

}  // namespace Colors

// Writes "unexpected errno: {d}\n" to standard error, for an operating-system
// error that an errno table does not list.
void reportUnexpectedErrno(int error_number) noexcept;

// Writes to standard error that the file at `path` lost bytes: a rewrite
// failed part-way and its old content could not be put back.
void reportLostContent(std::string_view path) noexcept;

// Writes to standard error that the file at `path` holds its old bytes again
// after a rewrite failed part-way, but could not be cut back to their
// length: bytes of the failed write follow them.
void reportBytesPastEnd(std::string_view path) noexcept;

}  // namespace trelvane
