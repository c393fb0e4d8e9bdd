// The glob matcher's expectations, shared by its unit test and its fuzz
// target: a table of cases, and what any result must agree with.
#pragma once

#include <cstddef>  // std::size_t
#include <vector>   // std::vector

#include "byte_string.h"

namespace trelvane::glob_expectations {

struct Case {
  ByteString pattern;
  ByteString name;
  bool want;
};

inline constexpr Case kCases[] = {
    // Both strings must be used up.
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
    {"abc", "abcd", false},
    {"abc", "ab", false},
    // Bytes are compared exactly: no case folding, no normalisation.
    {"A", "a", false},
    {"*.PY", "a.py", false},
    {"a.c", "abc", false},
    {"src/*", "./src/a", false},
    // '?' takes one byte, never '/'.
    {"?", "a", true},
    {"?", "", false},
    {"?", "/", false},
    {"??", "\xC3\xA9", true},
    {"?", "\xC3\xA9", false},
    // A single '*' takes a run within one segment.
    {"*", "", true},
    {"*", "abc", true},
    {"*", "a/b", false},
    {"*", ".bashrc", true},
    {"*.py", "a.py", true},
    {"*.py", "dir/a.py", false},
    {"*/*.py", "dir/a.py", true},
    {"a*", "a/", false},
    {"*b", "ab/b", false},
    {"*/", "", false},
    {"a*b*c", "axbyc", true},
    // "**" takes any run, and one '/' after it goes with it.
    {"**", "", true},
    {"**", "a/b/c", true},
    {"a**b", "a/x/b", true},
    {"***", "a/b", true},
    {"**?", "a/", false},
    {"**/*.py", "a.py", true},
    {"**/*.py", "x/y/a.py", true},
    {"**/foo", "foo", true},
    {"**/foo", "xfoo", true},
    {"build/**", "build/", true},
    {"build/**", "build", false},
    {"**/", "a", true},
    {"**//a", "a", false},
    {"**//a", "x/a", true},
    {"src/**", "src", false},
    {"src/**", "src/", true},
    {"src/**/test.c", "src/test.c", true},
    {"src/**/test.c", "src/a/b/test.c", true},
    {"src/**/test.c", "src/atest.c", true},
    {"a/**/b", "a//b", true},
    {"a/**/", "a/", true},
    // One retry point per kind, the single star first: a retry of the single
    // star moves the double star's point, so some divisions are never tried.
    {"a**a", "aba", true},
    {"*a**a", "aba", false},
    {"*a**?", "banana", false},
    {"*.**.py", "foo.test.py", false},
    // Every other byte is ordinary: no classes, braces or escapes.
    {"[a]", "a", false},
    {"[a]", "[a]", true},
    {"{a,b}", "a", false},
    {"{a,b}", "{a,b}", true},
    {"\\*", "\\x", true},
    {"\\*", "*", false},
};

// Byte-for-byte comparison with the '?' rule, for patterns without a star.
inline bool matchWithoutStars(ByteString pattern, ByteString name) {
  if (pattern.size() != name.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?' ? name[i] == '/' : pattern[i] != name[i]) return false;
  }
  return true;
}

// Whether any division of `name` among the pieces of `pattern` exists: all
// divisions at once, piece by piece from the pattern's end. The matcher's
// true results are a subset of these, and without "**" the same set.
inline bool anyDivisionMatches(ByteString pattern, ByteString name) {
  enum class Kind { Byte, AnyByte, Star, DoubleStar };
  struct Piece {
    Kind kind;
    char byte;
  };
  std::vector<Piece> pieces;
  for (std::size_t px = 0; px < pattern.size(); ++px) {
    if (pattern[px] == '*' && px + 1 < pattern.size() && pattern[px + 1] == '*') {
      ++px;
      if (px + 1 < pattern.size() && pattern[px + 1] == '/') ++px;  // goes with "**"
      pieces.push_back({Kind::DoubleStar, 0});
    } else if (pattern[px] == '*') {
      pieces.push_back({Kind::Star, 0});
    } else if (pattern[px] == '?') {
      pieces.push_back({Kind::AnyByte, 0});
    } else {
      pieces.push_back({Kind::Byte, pattern[px]});
    }
  }
  // rest[j]: the pieces after this one take exactly name[j..].
  const std::size_t n = name.size();
  std::vector<bool> rest(n + 1, false);
  rest[n] = true;
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    std::vector<bool> here(n + 1, false);
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool has_byte = j < n;
      switch (piece->kind) {
        case Kind::Byte: here[j] = has_byte && name[j] == piece->byte && rest[j + 1]; break;
        case Kind::AnyByte: here[j] = has_byte && name[j] != '/' && rest[j + 1]; break;
        case Kind::Star: here[j] = rest[j] || (has_byte && name[j] != '/' && here[j + 1]); break;
        case Kind::DoubleStar: here[j] = rest[j] || (has_byte && here[j + 1]); break;
      }
    }
    rest = here;
  }
  return rest[0];
}

}  // namespace trelvane::glob_expectations
