// Fuzzes glob::match. The input up to its first NUL byte is the pattern and
// the rest the name (a second NUL is an ordinary byte of the name), each in a
// block of its own size. The result is compared with a second matcher that
// keeps the retry points as four separate indices, and with what a pattern
// without '*' or '?' must give: plain equality.
#include <cstddef>   // std::size_t
#include <cstdint>   // std::uint8_t
#include <optional>  // std::optional

#include "fuzz_support.h"
#include "utils/glob.h"

namespace trelvane::fuzz {
namespace {

// The matcher written pass by pass: a mismatch first lets the single star's
// run take one more byte other than '/', then, with that point dropped, the
// double star's run one more byte of any value.
bool referenceMatch(ByteString pattern, ByteString name) {
  std::size_t px = 0;
  std::size_t nx = 0;
  std::optional<std::size_t> star_px, star_nx, doublestar_px, doublestar_nx;
  while (px < pattern.size() || nx < name.size()) {
    if (px < pattern.size()) {
      const char c = pattern[px];
      if (c == '?' && nx < name.size() && name[nx] != '/') {
        ++px;
        ++nx;
        continue;
      }
      if (c == '*' && px + 1 < pattern.size() && pattern[px + 1] == '*') {
        px += 2;
        if (px < pattern.size() && pattern[px] == '/') ++px;
        doublestar_px = px;
        doublestar_nx = nx;
        continue;
      }
      if (c == '*') {
        star_px = px;
        star_nx = nx;
        ++px;
        continue;
      }
      if (c != '?' && nx < name.size() && name[nx] == c) {
        ++px;
        ++nx;
        continue;
      }
    }
    if (star_px) {
      if (*star_nx < name.size() && name[*star_nx] != '/') {
        px = *star_px + 1;
        nx = *star_nx + 1;
        ++*star_nx;
        continue;
      }
      star_px.reset();
      star_nx.reset();
    }
    if (doublestar_px && *doublestar_nx < name.size()) {
      px = *doublestar_px;
      nx = *doublestar_nx + 1;
      ++*doublestar_nx;
      continue;
    }
    return false;
  }
  return true;
}

void report(ByteString pattern, ByteString name, bool got) {
  printEscaped("pattern", pattern);
  printEscaped("name", name);
  std::fprintf(stderr, "  glob::match = %s\n", got ? "true" : "false");
}

}  // namespace
}  // namespace trelvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvane;
  using namespace trelvane::fuzz;
  const ByteString input = asBytes(data, size);
  const std::size_t cut = input.find('\0');
  const OwnedBytes pattern(input.substr(0, cut));
  const OwnedBytes name(cut == ByteString::npos ? ByteString{} : input.substr(cut + 1));

  const bool got = glob::match(pattern.view(), name.view());
  if (got != referenceMatch(pattern.view(), name.view())) {
    report(pattern.view(), name.view(), got);
    fail("glob::match differs from the pass-by-pass matcher");
  }
  if (pattern.view().find_first_of("*?") == ByteString::npos &&
      got != (pattern.view() == name.view())) {
    report(pattern.view(), name.view(), got);
    fail("a pattern without '*' or '?' matches exactly itself");
  }
  return 0;
}
