// Fuzzes getFileExtension and the two path filters, run one after the other
// as a call narrows its path list. Input layout:
//   byte 0: which of the filters' allocation requests are refused (bit i
//           refuses the i-th request, counted over both filters);
//   byte 1, byte 2: how many of the pieces are extensions, then patterns
//           (each taken modulo 8, and no more than there are pieces);
//   the rest: pieces separated by NUL bytes: the extensions, the patterns,
//           and then the paths.
// Checked after each filter: on OutOfMemory the list is untouched; on false
// it is the same array; on true it is a new, shorter array holding exactly
// the paths that should stay, in order, the old array released. At the end no
// block is left and none was released wrongly.
#include <algorithm>  // std::any_of, std::none_of, std::copy
#include <cstddef>    // std::size_t
#include <cstdint>    // std::uint8_t
#include <vector>     // std::vector

#include "fuzz_support.h"
#include "test_allocator.h"
#include "utils/filter.h"
#include "utils/glob.h"

namespace trelvane::fuzz {
namespace {

// The extension as a view: a suffix of the path after its last '.', or empty
// when the path has no '.' or ends with one.
void checkExtension(ByteString path) {
  const ByteString ext = getFileExtension(path);
  const bool ok =
      ext.find('.') == ByteString::npos &&
      (ext.empty() ? path.find('.') == ByteString::npos || path.back() == '.'
                   : ext.data() + ext.size() == path.data() + path.size() &&
                         ext.size() < path.size() && path[path.size() - ext.size() - 1] == '.');
  if (!ok) {
    printEscaped("path", path);
    printEscaped("getFileExtension", ext);
    fail("getFileExtension is the bytes after the last '.'");
  }
}

using Paths = std::vector<ByteString>;

bool samePieces(ByteStrings list, const Paths& want) {
  if (list.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The very same bytes: a filter never copies a path.
    if (list[i].data() != want[i].data() || list[i].size() != want[i].size()) return false;
  }
  return true;
}

// Runs one filter on `list` and checks its outcome against `stays`. False
// when the filter ran out of memory, which ends the narrowing.
template <class Filter, class Stays>
bool runFilter(testing::TestAllocator& allocator, ByteStrings entries, ByteStrings& list,
               Filter filter, Stays stays) {
  const ByteStrings before = list;
  const Paths before_paths(list.begin(), list.end());
  // Without entries a filter does nothing at all.
  Paths kept;
  for (ByteString path : before_paths) {
    if (entries.empty() || stays(path)) kept.push_back(path);
  }
  const std::size_t live_before = allocator.liveBlocks();
  const int requests_before = allocator.requests();

  const Result<bool, FilterError> result = filter(allocator, entries, list);

  const int requests = allocator.requests() - requests_before;
  if (requests > 2 || (entries.empty() && requests != 0))
    fail("at most two requests, none without entries");
  if (!result.ok()) {
    if (list.data() != before.data() || !samePieces(list, before_paths))
      fail("OutOfMemory left the list untouched");
    if (allocator.liveBlocks() != live_before) fail("OutOfMemory left no block of its own");
    return false;
  }
  if (!result.value()) {
    if (list.data() != before.data() || !samePieces(list, before_paths))
      fail("false keeps the same array");
    if (kept.size() != before_paths.size()) fail("false only when every path stays");
    if (allocator.liveBlocks() != live_before) fail("false leaves no block of its own");
  } else {
    if (!samePieces(list, kept) || kept.size() >= before_paths.size())
      fail("true installs exactly the paths that stay");
    if (!list.empty() && list.data() == before.data()) fail("true installs a new array");
    const std::size_t live_now = allocator.liveBlocks();
    if (live_now != live_before - (before.empty() ? 0 : 1) + (list.empty() ? 0 : 1)) {
      fail("true releases the old array");
    }
  }
  return true;
}

}  // namespace
}  // namespace trelvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvane;
  using namespace trelvane::fuzz;
  if (size < 3) return 0;
  const std::vector<OwnedBytes> pieces = splitOnNul(asBytes(data + 3, size - 3));
  std::vector<ByteString> views;
  for (const OwnedBytes& piece : pieces) views.push_back(piece.view());
  const std::size_t extension_count = std::min<std::size_t>(data[1] % 8, views.size());
  const std::size_t pattern_count =
      std::min<std::size_t>(data[2] % 8, views.size() - extension_count);
  const ByteStrings extensions(views.data(), extension_count);
  const ByteStrings patterns(views.data() + extension_count, pattern_count);
  const ByteStrings paths(views.data() + extension_count + pattern_count,
                          views.size() - extension_count - pattern_count);
  for (ByteString piece : views) checkExtension(piece);

  testing::TestAllocator allocator;
  {
    // The path list as the conversion makes it: an array from the call's
    // allocator, before any refusal.
    ByteStrings list = allocateArray<ByteString>(allocator, paths.size()).value();
    std::copy(paths.begin(), paths.end(), list.begin());
    for (int bit = 0; bit < 8; ++bit) {
      if (((data[0] >> bit) & 1) != 0) allocator.refuseRequest(allocator.requests() + 1 + bit);
    }
    const bool narrowed =
        runFilter(allocator, extensions, list, filterByExtensions, [&](ByteString path) {
          const ByteString ext = getFileExtension(path);
          return std::any_of(extensions.begin(), extensions.end(),
                             [ext](ByteString entry) { return entry == ext; });
        });
    if (narrowed) {
      runFilter(allocator, patterns, list, filterByGlobPattern, [&](ByteString path) {
        return std::none_of(patterns.begin(), patterns.end(),
                            [path](ByteString pattern) { return glob::match(pattern, path); });
      });
    }
    releaseArray(allocator, list);
  }
  if (allocator.liveBlocks() != 0) fail("no block is left after the list is released");
  if (allocator.badReleases() != 0) fail("every block is released with its own size and alignment");
  return 0;
}
