// Glob patterns for exclude lists, matched against whole paths.
#pragma once

#include "../byte_string.h"

namespace trelvane::glob {

// True when `pattern` matches the whole of `name`.
//
// Byte for byte and case-sensitive: '?' takes one byte other than '/'; '*'
// takes a run of bytes without '/'; "**" takes a run of any bytes, and one '/'
// right after it is taken with it and needs no '/' in the name. Every other
// byte matches only itself. One retry point per kind of star, the single star
// retried first; no backtracking beyond that, no allocation.
[[nodiscard]] bool match(ByteString pattern, ByteString name) noexcept;

}  // namespace trelvane::glob
