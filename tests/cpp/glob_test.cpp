#include "utils/glob.h"

#include <gtest/gtest.h>

#include <cstddef>  // std::size_t
#include <random>   // std::mt19937, std::uniform_int_distribution
#include <string>   // std::string
#include <vector>   // std::vector

namespace trelvane {
namespace {

struct Case {
  ByteString pattern;
  ByteString name;
  bool want;
};

const Case kCases[] = {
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

const char* text(bool value) { return value ? "true" : "false"; }

TEST(GlobMatch, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(glob::match(c.pattern, c.name), c.want)
        << "Match(\"" << c.pattern << "\", \"" << c.name << "\") = "
        << text(!c.want) << " want " << text(c.want);
  }
}

// Byte-for-byte comparison with the '?' rule, for patterns without a star.
bool matchWithoutStars(ByteString pattern, ByteString name) {
  if (pattern.size() != name.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?' ? name[i] == '/' : pattern[i] != name[i]) return false;
  }
  return true;
}

// Whether any division of `name` among the pieces of `pattern` exists, found
// by trying them all. The matcher's true results are a subset of these.
bool matchEveryDivision(ByteString pattern, ByteString name) {
  if (pattern.empty()) return name.empty();
  if (pattern.starts_with("**")) {
    const std::size_t skip = pattern.starts_with("**/") ? 3 : 2;
    for (std::size_t run = 0; run <= name.size(); ++run) {
      if (matchEveryDivision(pattern.substr(skip), name.substr(run))) return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    for (std::size_t run = 0;; ++run) {
      if (matchEveryDivision(pattern.substr(1), name.substr(run))) return true;
      if (run == name.size() || name[run] == '/') return false;
    }
  }
  if (name.empty() || (pattern[0] == '?' ? name[0] == '/' : pattern[0] != name[0])) {
    return false;
  }
  return matchEveryDivision(pattern.substr(1), name.substr(1));
}

// Short random strings over the bytes that matter to the matcher, each in a
// heap block of exactly its length, so that a read past either end is caught
// by AddressSanitizer.
class ExactStrings {
 public:
  explicit ExactStrings(unsigned seed) : random_(seed) {}

  std::vector<char> next(std::size_t max_length) {
    std::vector<char> bytes(length_(random_) % (max_length + 1));
    for (char& byte : bytes) byte = kAlphabet[pick_(random_)];
    return bytes;
  }

 private:
  static constexpr ByteString kAlphabet = "ab/*?.";
  std::mt19937 random_;
  std::uniform_int_distribution<std::size_t> length_{0, 1000};
  std::uniform_int_distribution<std::size_t> pick_{0, kAlphabet.size() - 1};
};

ByteString view(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// Every draw must come to a result. Without a star that result is plain
// comparison; without "**" no division may be missed; and a true result must
// always stand for some division.
TEST(GlobMatch, RandomPatternsAndNames) {
  constexpr int kRounds = 2'000'000;
  ExactStrings strings(20240611);
  int star_free = 0;
  int star_free_matches = 0;
  int matches = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<char> pattern_bytes = strings.next(7);
    const std::vector<char> name_bytes = strings.next(7);
    const ByteString pattern = view(pattern_bytes);
    const ByteString name = view(name_bytes);
    const bool got = glob::match(pattern, name);
    const bool has_star = pattern.find('*') != ByteString::npos;
    const bool has_doublestar = pattern.find("**") != ByteString::npos;
    const bool want = has_star ? matchEveryDivision(pattern, name)
                               : matchWithoutStars(pattern, name);
    const auto row = [&] {
      return "Match(\"" + std::string(pattern) + "\", \"" + std::string(name) +
             "\") = " + text(got) + " want " + text(want) + " (round " +
             std::to_string(round) + ")";
    };
    if (has_doublestar) {
      ASSERT_TRUE(!got || want) << row();
    } else {
      ASSERT_EQ(got, want) << row();
    }
    matches += got ? 1 : 0;
    if (!has_star) {
      ++star_free;
      star_free_matches += got ? 1 : 0;
    }
  }
  // The draw must reach every class and both outcomes often enough to count.
  EXPECT_GT(star_free, kRounds / 10);
  EXPECT_GT(star_free_matches, 1000);
  EXPECT_GT(matches, kRounds / 20);
}

}  // namespace
}  // namespace trelvane
