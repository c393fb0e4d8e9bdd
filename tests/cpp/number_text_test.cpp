// Integers as text: decimal over the whole 128-bit range, hexadecimal over 64
// bits, checked at the edges and against std::to_chars around every change
// in the number of digits.
#include "number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace trelvane {
namespace {

constexpr Int128 kInt128Max = static_cast<Int128>(~UInt128{0} >> 1);
constexpr Int128 kInt128Min = -kInt128Max - 1;
constexpr Int128 kTwoTo64 = static_cast<Int128>(UInt128{1} << 64);

std::string decimal(Int128 value) {
  const NumberText text = NumberText::decimal(value);
  return std::string(text.view());
}

std::string hex(std::uint64_t value) {
  const NumberText text = NumberText::hex(value);
  return std::string(text.view());
}

TEST(NumberTextTest, DecimalBeyondSixtyFourBits) {
  struct Case {
    Int128 value;
    const char* text;
  };
  const Case kCases[] = {
      {kTwoTo64, "18446744073709551616"},
      {-kTwoTo64, "-18446744073709551616"},
      {kTwoTo64 * 10 + 3, "184467440737095516163"},
      {kInt128Max, "170141183460469231731687303715884105727"},
      {kInt128Min, "-170141183460469231731687303715884105728"},
  };
  for (const Case& c : kCases) EXPECT_EQ(decimal(c.value), c.text);
}

// Values on both sides of each power of the base, where the digit count
// changes, and the ends of the 64-bit types.
std::vector<std::uint64_t> edges(std::uint64_t base) {
  std::vector<std::uint64_t> values{0, 1, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t power = base; power != 0;
       power = power > UINT64_MAX / base ? 0 : power * base) {
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  return values;
}

template <class Integer>
std::string toChars(Integer value, int base) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  return std::string(digits, result.ptr);
}

TEST(NumberTextTest, AgreesWithToCharsAtEveryDigitCount) {
  for (std::uint64_t value : edges(10)) {
    EXPECT_EQ(decimal(value), toChars(value, 10));
    auto negative = -static_cast<std::int64_t>(value & INT64_MAX);
    EXPECT_EQ(decimal(negative), toChars(negative, 10));
  }
  EXPECT_EQ(decimal(INT64_MIN), toChars(INT64_MIN, 10));
  for (std::uint64_t value : edges(16)) EXPECT_EQ(hex(value), toChars(value, 16));
}

}  // namespace
}  // namespace trelvane
