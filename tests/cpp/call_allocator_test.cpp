// The per-call allocator: usable blocks, a silent clean teardown, and its
// reports on standard error for leaks and wrong releases.
#include "call_allocator.h"

#include <fcntl.h>     // open()
#include <sys/mman.h>  // mincore()
#include <unistd.h>    // read(), close(), sysconf()

#include <gtest/gtest.h>

#include <algorithm>  // std::max
#include <array>      // std::array
#include <charconv>   // std::from_chars
#include <cstdint>
#include <cstring>
#include <memory>  // std::make_unique
#include <string>
#include <string_view>
#include <utility>  // std::pair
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
      {48, 8,
       "error(gpa): Allocation size 40 bytes does not match free size 48. Allocation: " + kTrace +
           " Free: " + kTrace + "\n"},
      {40, 16,
       "error(gpa): Allocation alignment 8 does not match free alignment 16. "
       "Allocation: " +
           kTrace + " Free: " + kTrace + "\n"},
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

// --- Mappings seen from outside the allocator. ---

std::uintptr_t pageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

std::uintptr_t roundUpToPages(std::uintptr_t bytes) {
  return (std::max<std::uintptr_t>(bytes, 1) + pageSize() - 1) / pageSize() * pageSize();
}

// Addresses from `begin` up to, not including, `end`.
struct PageRange {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// mincore() fails with ENOMEM on a range that is not mapped.
bool pageMapped(std::uintptr_t page) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(page), pageSize(), &resident) == 0;
}

std::size_t mappedPages(PageRange range) {
  std::size_t mapped = 0;
  for (std::uintptr_t page = range.begin; page < range.end; page += pageSize()) {
    if (pageMapped(page)) ++mapped;
  }
  return mapped;
}

std::size_t pageCount(PageRange range) { return (range.end - range.begin) / pageSize(); }

// The process's mappings as /proc/self/maps lists them, in address order.
// Room is made up front, so that taking a reading while an allocator lives
// maps nothing that the reading itself would then see.
class Mappings {
 public:
  Mappings() { ranges_.reserve(kMostRanges); }

  void read() {
    ranges_.clear();
    std::size_t used = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (ssize_t got; (got = ::read(fd, text_.data() + used, text_.size() - used)) > 0;) {
      used += static_cast<std::size_t>(got);
    }
    close(fd);
    ASSERT_LT(used, text_.size()) << "/proc/self/maps did not fit";
    const char* cursor = text_.data();
    const char* const end = text_.data() + used;
    while (cursor < end) {
      PageRange range{};
      auto [dash, begin_error] = std::from_chars(cursor, end, range.begin, 16);
      auto [after, end_error] = std::from_chars(dash + 1, end, range.end, 16);
      ASSERT_TRUE(begin_error == std::errc() && end_error == std::errc() && *dash == '-');
      ASSERT_LT(ranges_.size(), kMostRanges);
      ranges_.push_back(range);
      cursor = std::find(after, end, '\n') + 1;
    }
  }

  // The parts of this reading that `earlier` did not hold.
  std::vector<PageRange> addedSince(const Mappings& earlier) const {
    std::vector<PageRange> added;
    for (PageRange range : ranges_) {
      std::uintptr_t from = range.begin;
      for (PageRange old : earlier.ranges_) {
        if (old.end <= from) continue;
        if (old.begin >= range.end) break;
        if (old.begin > from) added.push_back({from, old.begin});
        from = old.end;
        if (from >= range.end) break;
      }
      if (from < range.end) added.push_back({from, range.end});
    }
    return added;
  }

 private:
  static constexpr std::size_t kMostRanges = 16384;
  std::vector<PageRange> ranges_;
  std::array<char, 1 << 21> text_{};
};

TEST(CallAllocatorTest, TeardownReturnsEveryPageItMapped) {
  // Released and leaked blocks of one page and of several, and enough of
  // them that the record table is moved to a larger mapping several times.
  auto mappings_before = std::make_unique<Mappings>();
  auto mappings_inside = std::make_unique<Mappings>();
  const std::uintptr_t leaked_size = 3 * pageSize() + 1;
  std::uintptr_t leaked = 0;
  std::vector<PageRange> added;
  CaptureStderr();  // the leak reports; capturing maps a file of its own
  mappings_before->read();
  {
    CallAllocator gpa;
    for (std::size_t i = 0; i < 500; ++i) {
      const std::size_t size = i % 2 == 0 ? 24 : 2 * pageSize();
      void* block = gpa.allocate(size, 8);
      ASSERT_NE(block, nullptr);
      if (i % 100 != 0) gpa.release(block, size, 8);
    }
    leaked = reinterpret_cast<std::uintptr_t>(gpa.allocate(leaked_size, 8));
    ASSERT_NE(leaked, 0u);
    mappings_inside->read();
    added = mappings_inside->addedSince(*mappings_before);
  }
  // Nothing may map between the teardown and this count: a new mapping
  // could land in the holes the teardown left.
  std::size_t pages_left = 0;
  for (PageRange range : added) pages_left += mappedPages(range);
  GetCapturedStderr();

  std::size_t added_pages = 0;
  for (PageRange range : added) added_pages += pageCount(range);
  // The five leaked one-page blocks, the leaked block's four pages and the
  // record table's at least.
  EXPECT_GT(added_pages, 5 + pageCount({leaked, leaked + roundUpToPages(leaked_size)}))
      << "the reading inside missed some of the allocator's mappings";
  EXPECT_EQ(pages_left, 0u) << "of " << added_pages << " pages mapped while the allocator lived";
}

TEST(CallAllocatorTest, ReleaseWithAnotherSizeUnmapsExactlyTheBlocksOwnPages) {
  const std::uintptr_t page = pageSize();
  struct Case {
    std::uintptr_t allocated;
    std::uintptr_t released;
  };
  const Case kCases[] = {
      {page, 3 * page},   // longer: reaches over the neighbour's two pages
      {2 * page + 1, 1},  // shorter: the block's later pages are its own all the same
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "allocated " << c.allocated << ", released " << c.released);
    CallAllocator gpa;
    // The kernel places mappings downwards, so a block mostly lands right
    // below the one mapped before it; a hole left by earlier mappings can
    // take it instead, and then the pair is mapped again.
    const std::uintptr_t own_bytes = roundUpToPages(c.allocated);
    std::vector<std::pair<void*, std::size_t>> kept;
    PageRange neighbour{};
    std::uintptr_t block = 0;
    for (int tries = 0; tries < 64 && neighbour.begin != block + own_bytes; ++tries) {
      neighbour.begin = reinterpret_cast<std::uintptr_t>(gpa.allocate(2 * page, 8));
      neighbour.end = neighbour.begin + 2 * page;
      block = reinterpret_cast<std::uintptr_t>(gpa.allocate(c.allocated, 8));
      ASSERT_TRUE(neighbour.begin != 0 && block != 0);
      kept.emplace_back(reinterpret_cast<void*>(neighbour.begin), 2 * page);
      kept.emplace_back(reinterpret_cast<void*>(block), c.allocated);
    }
    ASSERT_EQ(neighbour.begin, block + own_bytes) << "no block was mapped right below another";
    kept.pop_back();  // the block itself goes back below, with the wrong size

    CaptureStderr();
    gpa.release(reinterpret_cast<void*>(block), c.released, 8);
    const std::size_t own_left = mappedPages({block, block + own_bytes});
    const std::size_t neighbour_left = mappedPages(neighbour);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("does not match free size"), std::string::npos) << report;
    EXPECT_EQ(own_left, 0u) << "of the block's " << own_bytes / page << " pages";
    EXPECT_EQ(neighbour_left, 2u) << "of the neighbour's 2 pages";
    for (auto [kept_block, size] : kept) gpa.release(kept_block, size, 8);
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
