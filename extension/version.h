// The module's version.
#pragma once

namespace trelvane {

inline constexpr unsigned MAJOR = 0;
inline constexpr unsigned MINOR = 1;
inline constexpr unsigned PATCH = 21;

// MAJOR, MINOR and PATCH one byte each, PATCH lowest.
inline constexpr unsigned VERSION = (MAJOR << 16) | (MINOR << 8) | PATCH;
static_assert(VERSION == 277);

}  // namespace trelvane
