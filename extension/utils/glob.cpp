#include "glob.h"

#include <cstddef>   // std::size_t
#include <optional>  // std::optional

namespace trelvane::glob {
namespace {

// A place in the match: the next pattern byte to read and the next name byte
// to take.
struct Cursor {
  std::size_t px = 0;
  std::size_t nx = 0;
};

// Where a star's run stands: `px` is the pattern byte just after the star
// (and after the '/' that "**" takes), `nx` the name byte the run would take
// next.
using RetryPoint = std::optional<Cursor>;

// Lets the run of `point` take one more byte of `name` and moves `at` to just
// after it; false, with nothing changed, when the run cannot grow.
bool grow(RetryPoint& point, ByteString name, bool takes_slash, Cursor& at) noexcept {
  if (!point || point->nx >= name.size()) return false;
  if (!takes_slash && name[point->nx] == '/') return false;
  ++point->nx;
  at = *point;
  return true;
}

// True when pattern byte `c`, being '?' or an ordinary byte, takes the name
// byte at `nx`.
bool takes(char c, ByteString name, std::size_t nx) noexcept {
  if (nx >= name.size()) return false;
  return c == '?' ? name[nx] != '/' : name[nx] == c;
}

}  // namespace

bool match(ByteString pattern, ByteString name) noexcept {
  Cursor at;
  RetryPoint star;
  RetryPoint doublestar;
  while (at.px < pattern.size() || at.nx < name.size()) {
    if (at.px < pattern.size()) {
      const char c = pattern[at.px];
      if (c == '*' && at.px + 1 < pattern.size() && pattern[at.px + 1] == '*') {
        at.px += 2;
        // The '/' goes with "**", so "**/x" also matches a top-level "x".
        if (at.px < pattern.size() && pattern[at.px] == '/') ++at.px;
        doublestar = at;  // The single star's point stays.
        continue;
      }
      if (c == '*') {
        ++at.px;
        star = at;
        continue;
      }
      if (takes(c, name, at.nx)) {
        ++at.px;
        ++at.nx;
        continue;
      }
    }
    // Mismatch. The single star grows first; a run that stops at '/' or at
    // the end of the name is dropped for good, and only then may "**" grow.
    if (grow(star, name, false, at)) continue;
    star.reset();
    if (grow(doublestar, name, true, at)) continue;
    return false;
  }
  return true;
}

}  // namespace trelvane::glob
