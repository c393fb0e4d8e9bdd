// The per-call allocator: usable blocks, a silent clean teardown, and its
// reports on standard error for leaks and wrong releases.
#include "call_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Stands for one trace in an expected report.
const std::string kTrace = "{trace}";

// Takes one trace off the front of `text`, as the reports write it: one to
// six return addresses in hexadecimal, joined by " <- ".
bool takeTrace(std::string_view& text) {
  for (int i = 0; i < CallAllocator::kTraceDepth; ++i) {
    if (i > 0) {
      if (!text.starts_with(" <- ")) return true;
      text.remove_prefix(4);
    }
    if (!text.starts_with("0x")) return false;
    text.remove_prefix(2);
    std::size_t digits = std::min(text.find_first_not_of("0123456789abcdef"), text.size());
    if (digits == 0) return false;
    text.remove_prefix(digits);
  }
  return true;
}

// Whether `report` is `expected` with a trace where each kTrace stands.
bool matchesReport(std::string_view report, std::string_view expected) {
  for (;;) {
    std::size_t hole = expected.find(kTrace);
    std::string_view literal = expected.substr(0, hole);
    if (!report.starts_with(literal)) return false;
    report.remove_prefix(literal.size());
    if (hole == std::string_view::npos) return report.empty();
    expected.remove_prefix(hole + kTrace.size());
    if (!takeTrace(report)) return false;
  }
}

TEST(CallAllocatorTest, CleanTeardownIsSilent) {
  CaptureStderr();
  {
    CallAllocator gpa;
    std::vector<std::pair<void*, std::size_t>> blocks;
    // Enough blocks that the record table has to grow more than once.
    for (std::size_t size = 1; size < 300; ++size) {
      void* block = gpa.allocate(size * 13, 8);
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
      std::memset(block, 0xAB, size * 13);
      blocks.emplace_back(block, size * 13);
    }
    for (auto [block, size] : blocks) gpa.release(block, size, 8);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(CallAllocatorTest, AddressReusedAfterReleaseIsNotADoubleFree) {
  CaptureStderr();
  {
    CallAllocator gpa;
    for (int round = 0; round < 50; ++round) {
      void* block = gpa.allocate(4097, 16);
      ASSERT_NE(block, nullptr);
      gpa.release(block, 4097, 16);
    }
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(CallAllocatorTest, TeardownReportsEachLeakedBlock) {
  CaptureStderr();
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  {
    CallAllocator gpa;
    first = reinterpret_cast<std::uintptr_t>(gpa.allocate(24, 8));
    second = reinterpret_cast<std::uintptr_t>(gpa.allocate(100, 8));
    void* released = gpa.allocate(8, 8);
    gpa.release(released, 8, 8);
  }
  std::string report = GetCapturedStderr();
  auto leak = [&](std::uintptr_t address) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(address));
    return "error(gpa): memory address 0x" + std::string(hex) + " leaked: " + kTrace + "\n";
  };
  EXPECT_TRUE(matchesReport(report, leak(first) + leak(second))) << report;
}

TEST(CallAllocatorTest, SecondReleaseIsReportedAsDoubleFree) {
  CaptureStderr();
  {
    CallAllocator gpa;
    void* block = gpa.allocate(64, 8);
    gpa.release(block, 64, 8);
    gpa.release(block, 64, 8);
  }
  std::string report = GetCapturedStderr();
  EXPECT_TRUE(matchesReport(report, "error(gpa): Double free detected. Allocation: " + kTrace +
                                        " First free: " + kTrace + " Second free: " + kTrace +
                                        "\n"))
      << report;
}

TEST(CallAllocatorTest, ReleaseWithAnotherShapeIsReportedAndStillReturnsTheBlock) {
  struct Case {
    std::size_t released_size;
    std::size_t released_alignment;
    std::string expected;
  };
  const Case kCases[] = {
      {48, 8, "error(gpa): Allocation size 40 bytes does not match free size 48. Allocation: " +
                  kTrace + " Free: " + kTrace + "\n"},
      {40, 16, "error(gpa): Allocation alignment 8 does not match free alignment 16. "
               "Allocation: " + kTrace + " Free: " + kTrace + "\n"},
  };
  for (const Case& c : kCases) {
    CaptureStderr();
    {
      CallAllocator gpa;
      void* block = gpa.allocate(40, 8);
      gpa.release(block, c.released_size, c.released_alignment);
    }
    // One report for the release and none at teardown: the block went back.
    std::string report = GetCapturedStderr();
    EXPECT_TRUE(matchesReport(report, c.expected))
        << "release(" << c.released_size << ", " << c.released_alignment << ") wrote: " << report;
  }
}

TEST(CallAllocatorTest, RefusesWhatItCannotServe) {
  CallAllocator gpa;
  EXPECT_EQ(gpa.allocate(16, 1u << 20), nullptr);  // alignment beyond a page
  EXPECT_EQ(gpa.allocate(static_cast<std::size_t>(-1) / 2, 8), nullptr);
  EXPECT_FALSE(allocateArray<std::uint64_t>(gpa, static_cast<std::size_t>(-1) / 4).ok());
}

}  // namespace
}  // namespace trelvane
