// The clock's arithmetic: a run that crosses a second boundary, or starts
// before the epoch, must still measure the nanoseconds that passed.
#include "wall_clock.h"

#include <gtest/gtest.h>

#include <cstdint>  // INT64_MAX

#include "number_text.h"

namespace trelvane {
namespace {

struct Case {
  timespec start;
  timespec end;
  Int128 elapsed;
};

const Case kCases[] = {
    {{0, 0}, {0, 0}, 0},
    {{0, 0}, {1, 0}, 1'000'000'000},
    {{5, 999'999'999}, {6, 1}, 2},
    {{1'700'000'000, 900'000'000}, {1'700'000'002, 100'000'000}, 1'200'000'000},
    {{-1, 999'999'999}, {0, 0}, 1},
    {{6, 1}, {5, 999'999'999}, -2},  // the clock was set back
    {{0, 0},
     {INT64_MAX, 999'999'999},
     static_cast<Int128>(INT64_MAX) * 1'000'000'000 + 999'999'999},
};

TEST(WallClockTest, ElapsedNanosecondsAcrossSeconds) {
  for (const Case& c : kCases) {
    const Int128 elapsed = nanosecondsOf(c.end) - nanosecondsOf(c.start);
    const NumberText elapsed_text = NumberText::decimal(elapsed);
    EXPECT_TRUE(elapsed == c.elapsed)
        << "from " << c.start.tv_sec << "s " << c.start.tv_nsec << "ns to " << c.end.tv_sec << "s "
        << c.end.tv_nsec << "ns: " << elapsed_text.view();
  }
}

TEST(WallClockTest, ReadsTheRealTimeClock) {
  timespec before{};
  timespec after{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  const Int128 now = wallClockNanos();
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
  EXPECT_TRUE(nanosecondsOf(before) <= now && now <= nanosecondsOf(after));
}

}  // namespace
}  // namespace trelvane
