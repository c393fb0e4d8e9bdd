#include "utils/glob.h"

#include <gtest/gtest.h>

#include <cstddef>  // std::size_t
#include <random>   // std::mt19937, std::uniform_int_distribution
#include <string>   // std::string
#include <vector>   // std::vector

#include "glob_expectations.h"

namespace trelvane {
namespace {

using glob_expectations::anyDivisionMatches;
using glob_expectations::Case;
using glob_expectations::kCases;
using glob_expectations::matchWithoutStars;

const char* text(bool value) { return value ? "true" : "false"; }

TEST(GlobMatch, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(glob::match(c.pattern, c.name), c.want)
        << "Match(\"" << c.pattern << "\", \"" << c.name << "\") = " << text(!c.want) << " want "
        << text(c.want);
  }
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

ByteString view(const std::vector<char>& bytes) { return {bytes.data(), bytes.size()}; }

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
    const bool want =
        has_star ? anyDivisionMatches(pattern, name) : matchWithoutStars(pattern, name);
    const auto row = [&] {
      return "Match(\"" + std::string(pattern) + "\", \"" + std::string(name) +
             "\") = " + text(got) + " want " + text(want) + " (round " + std::to_string(round) +
             ")";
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
