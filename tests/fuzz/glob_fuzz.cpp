// Fuzzes glob::match. The input up to its first NUL byte is the pattern and
// the rest the name (a second NUL is an ordinary byte of the name), each in a
// block of its own size. Every result must stand for a division of the name
// among the pattern's pieces; without "**" no division may be missed; and
// the matcher's own table of cases must hold.
#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint8_t
#include <cstdio>   // std::fprintf

#include "fuzz_support.h"
#include "glob_expectations.h"
#include "utils/glob.h"

namespace trelvane::fuzz {
namespace {

using glob_expectations::anyDivisionMatches;
using glob_expectations::matchWithoutStars;

// The search over every division costs pattern length times name length;
// beyond this the input is only run, for the sanitizers.
constexpr std::size_t kMostCompared = 1 << 20;

void report(ByteString pattern, ByteString name, bool got) {
  printEscaped("pattern", pattern);
  printEscaped("name", name);
  std::fprintf(stderr, "  glob::match = %s\n", got ? "true" : "false");
}

void expect(bool holds, ByteString pattern, ByteString name, bool got, const char* property) {
  if (holds) return;
  report(pattern, name, got);
  fail(property);
}

}  // namespace
}  // namespace trelvane::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace trelvane;
  for (const glob_expectations::Case& c : glob_expectations::kCases) {
    const fuzz::OwnedBytes pattern(c.pattern);
    const fuzz::OwnedBytes name(c.name);
    const bool got = glob::match(pattern.view(), name.view());
    fuzz::expect(got == c.want, c.pattern, c.name, got, "a row of the matcher's table");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvane;
  using namespace trelvane::fuzz;
  const ByteString input = asBytes(data, size);
  const std::size_t cut = input.find('\0');
  const OwnedBytes pattern_bytes(firstBytes(input, cut));
  const OwnedBytes name_bytes(cut == ByteString::npos ? ByteString{} : bytesFrom(input, cut + 1));
  const ByteString pattern = pattern_bytes.view();
  const ByteString name = name_bytes.view();

  const bool got = glob::match(pattern, name);
  if (pattern.find('*') == ByteString::npos) {
    expect(got == matchWithoutStars(pattern, name), pattern, name, got,
           "without a star: byte for byte, '?' for any byte but '/'");
    return 0;
  }
  if ((pattern.size() + 1) * (name.size() + 1) > kMostCompared) return 0;
  const bool some_division = anyDivisionMatches(pattern, name);
  expect(!got || some_division, pattern, name, got, "a match stands for a division of the name");
  if (pattern.find("**") == ByteString::npos) {
    expect(got == some_division, pattern, name, got, "without \"**\" no division is missed");
  }
  return 0;
}
