// The wall clock a check run is timed by.
#pragma once

#include <time.h>  // clock_gettime(), CLOCK_REALTIME, timespec

#include "number_text.h"  // Int128

namespace trelvane {

// `time`, a reading of the clock, in nanoseconds since the epoch.
constexpr Int128 nanosecondsOf(const timespec& time) noexcept {
  return static_cast<Int128>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Now, in nanoseconds since the epoch; 0 when the clock cannot be read.
inline Int128 wallClockNanos() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return nanosecondsOf(now);
}

}  // namespace trelvane
