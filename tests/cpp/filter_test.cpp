#include "utils/filter.h"

#include <gtest/gtest.h>

#include <algorithm>  // std::any_of, std::copy
#include <string>     // std::string
#include <vector>     // std::vector

#include "test_allocator.h"

namespace trelvane {
namespace {

using testing::TestAllocator;
using Paths = std::vector<ByteString>;

TEST(GetFileExtension, Table) {
  struct Case {
    ByteString file_path;
    ByteString want;
  };
  const Case kCases[] = {
      {"src/main.py", "py"},
      {"archive.tar.gz", "gz"},
      {"README.MD", "MD"},
      {".bashrc", "bashrc"},
      {"file.", ""},
      {"Makefile", ""},
      {"./README", "/README"},
      {"../README", "/README"},
      {"dir.d/Makefile", "d/Makefile"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    const ByteString got = getFileExtension(c.file_path);
    EXPECT_EQ(got, c.want) << "getFileExtension(\"" << c.file_path << "\")";
    // A view into the path, never a copy.
    if (!got.empty()) {
      EXPECT_EQ(got.data() + got.size(), c.file_path.data() + c.file_path.size());
    }
  }
}

std::string describe(const Paths& paths) {
  std::string text = "{";
  for (ByteString path : paths) {
    if (text.size() > 1) text += ", ";
    text += '"';
    text += path;
    text += '"';
  }
  return text + "}";
}

// A path list made as the caller makes one, its array from `allocator`.
ByteStrings makeList(Allocator& allocator, const Paths& paths) {
  ByteStrings list = allocateArray<ByteString>(allocator, paths.size()).value();
  std::copy(paths.begin(), paths.end(), list.begin());
  return list;
}

// Gives the list's array back as its caller would at the end, and checks that
// it was the one block left and that every block went back whole.
void releaseLastArray(TestAllocator& allocator, ByteStrings list) {
  EXPECT_EQ(allocator.liveBlocks(), list.empty() ? 0U : 1U);
  releaseArray(allocator, list);
  EXPECT_EQ(allocator.liveBlocks(), 0U);
  EXPECT_EQ(allocator.badReleases(), 0);
}

using Filter = Result<bool, FilterError> (*)(Allocator&, ByteStrings, ByteStrings&);

struct FilterCase {
  const char* filter_name;
  Filter filter;
  Paths entries;
  Paths paths;
  bool want;
  Paths want_paths;  // when `want` is true
};

constexpr Filter kByExtension = filterByExtensions;
constexpr Filter kByPattern = filterByGlobPattern;

const FilterCase kFilterCases[] = {
    // No entries, or no paths: nothing to do and nothing requested.
    {"extensions", kByExtension, {}, {"a.py"}, false, {}},
    {"extensions", kByExtension, {"py"}, {}, false, {}},
    {"patterns", kByPattern, {}, {"a.py"}, false, {}},
    {"patterns", kByPattern, {"*"}, {}, false, {}},
    // Kept paths stay in order; nothing dropped leaves the list alone.
    {"extensions", kByExtension, {"py"}, {"b.py", "a.c", "c.py"}, true, {"b.py", "c.py"}},
    {"extensions", kByExtension, {"py", "c"}, {"a.py", "b.py"}, false, {}},
    {"extensions", kByExtension, {"py", "py"}, {"a.py"}, false, {}},
    {"extensions", kByExtension, {"c"}, {"a.py", "x.c", "a.py"}, true, {"x.c"}},
    {"extensions", kByExtension, {"py"}, {"a.py", "x.c", "a.py"}, true, {"a.py", "a.py"}},
    // Entries are compared byte for byte, dot and case included.
    {"extensions", kByExtension, {".py"}, {"a.py", "b.py"}, true, {}},
    {"extensions", kByExtension, {"md"}, {"README.MD"}, true, {}},
    {"extensions", kByExtension, {"MD"}, {"README.MD"}, false, {}},
    {"extensions",
     kByExtension,
     {""},
     {"Makefile", "notes.", "a.py", "./Makefile"},
     true,
     {"Makefile", "notes."}},
    // Paths are judged exactly as given, untrimmed and whole.
    {"extensions", kByExtension, {"py"}, {"a.py ", "b.py"}, true, {"b.py"}},
    {"patterns", kByPattern, {"src"}, {"src/a.py"}, false, {}},
    {"patterns", kByPattern, {"src/**"}, {"src/a.py", "b.py"}, true, {"b.py"}},
    {"patterns",
     kByPattern,
     {"*.py"},
     {"a.py", "src/a.py", "./a.py", "a.py "},
     true,
     {"src/a.py", "./a.py", "a.py "}},
    {"patterns", kByPattern, {"**/*.py"}, {"a.py", "src/a.py", "b.c"}, true, {"b.c"}},
    {"patterns", kByPattern, {"*.c", "*.py"}, {"a.py", "b.c"}, true, {}},
};

// Requests a filter may make: none without entries or paths, the working
// list alone when nothing is dropped or nothing stays, and one more for a
// non-empty replacement.
int expectedRequests(const FilterCase& c) {
  if (c.entries.empty() || c.paths.empty()) return 0;
  return c.want && !c.want_paths.empty() ? 2 : 1;
}

TEST(PathFilters, Table) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE("filter by " + std::string(c.filter_name) + " " + describe(c.entries) + " on " +
                 describe(c.paths));
    TestAllocator allocator;
    Paths entries = c.entries;
    ByteStrings list = makeList(allocator, c.paths);
    const ByteStrings before = list;
    const int requests_before = allocator.requests();

    Result<bool, FilterError> result = c.filter(allocator, entries, list);

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), c.want);
    EXPECT_EQ(allocator.requests() - requests_before, expectedRequests(c));
    if (c.want) {
      EXPECT_EQ(Paths(list.begin(), list.end()), c.want_paths);
      for (ByteString path : list) {  // the same bytes, not copies
        EXPECT_TRUE(std::any_of(c.paths.begin(), c.paths.end(),
                                [path](ByteString given) { return given.data() == path.data(); }));
      }
    } else {
      EXPECT_EQ(list.data(), before.data());
      EXPECT_EQ(list.size(), before.size());
    }
    releaseLastArray(allocator, list);
  }
}

// The filter's first request is the working list, the second the
// replacement; either refused leaves the list as it was and nothing behind.
TEST(PathFilters, OutOfMemoryLeavesTheListAlone) {
  const Paths paths = {"a.py", "b.c", "src/c.py"};
  const struct {
    const char* filter_name;
    Filter filter;
    ByteString entry;
  } kFilters[] = {{"extensions", kByExtension, "py"}, {"patterns", kByPattern, "*.c"}};
  for (const auto& f : kFilters) {
    for (int refused = 1; refused <= 2; ++refused) {
      SCOPED_TRACE(std::string(f.filter_name) + ", filter request " + std::to_string(refused) +
                   " refused");
      TestAllocator allocator(1 + refused);  // the list itself is request 1
      Paths entries = {f.entry};
      ByteStrings list = makeList(allocator, paths);
      const ByteStrings before = list;

      Result<bool, FilterError> result = f.filter(allocator, entries, list);

      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), FilterError::OutOfMemory);
      EXPECT_EQ(allocator.requests(), 1 + refused);
      EXPECT_EQ(list.data(), before.data());
      EXPECT_EQ(list.size(), before.size());
      EXPECT_EQ(Paths(list.begin(), list.end()), paths);
      releaseLastArray(allocator, list);
    }
  }
}

// The narrowing order of a check run: each filter replaces the array the
// previous one installed, and one array is left to release.
TEST(PathFilters, ExtensionsThenPatterns) {
  TestAllocator allocator;
  Paths extensions = {"py"};
  Paths patterns = {"tests/**"};
  ByteStrings list = makeList(allocator, {"a.py", "b.c", "tests/t.py"});

  Result<bool, FilterError> by_extension = filterByExtensions(allocator, extensions, list);
  ASSERT_TRUE(by_extension.ok());
  EXPECT_TRUE(by_extension.value());
  Result<bool, FilterError> by_pattern = filterByGlobPattern(allocator, patterns, list);
  ASSERT_TRUE(by_pattern.ok());
  EXPECT_TRUE(by_pattern.value());

  EXPECT_EQ(Paths(list.begin(), list.end()), Paths{"a.py"});
  EXPECT_EQ(allocator.requests(), 5);
  releaseLastArray(allocator, list);
}

}  // namespace
}  // namespace trelvane
