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
//
// What may surprise, by example:
//   "*.py" does not match "src/a.py": a single star stays within a segment;
//     "**/*.py" matches both "a.py" and "src/a.py".
//   "**/foo" matches "xfoo" too: the '/' after "**" is taken with it, so
//     nothing asks for a segment to end before "foo".
//   "build/**" matches "build/" but not "build": the '/' before "**" is a
//     byte of its own.
//   "src/*" does not match "./src/a": paths are compared as given, never
//     normalised.
//   "*" matches ".bashrc": a leading dot is a byte like any other.
//   "[a]" matches only "[a]": there are no classes, braces or escapes.
[[nodiscard]] bool match(ByteString pattern, ByteString name) noexcept;

}  // namespace trelvane::glob
