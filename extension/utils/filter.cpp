#include "filter.h"

#include <algorithm>  // std::any_of, std::copy_n, std::none_of
#include <cstddef>    // std::size_t
#include <utility>    // std::exchange

#include "glob.h"

namespace trelvane {
namespace {

// The paths that stay, in order, in one array reserved up front for every
// path, so adding never asks for memory. Given back to its allocator when it
// goes out of scope, at every return of a filter.
class KeptPaths {
 public:
  KeptPaths(Allocator& allocator, ByteStrings reserved) noexcept
      : allocator_(allocator), reserved_(reserved) {}
  KeptPaths(const KeptPaths&) = delete;
  KeptPaths& operator=(const KeptPaths&) = delete;
  ~KeptPaths() { releaseArray(allocator_, reserved_); }

  void add(ByteString path) noexcept { reserved_[count_++] = path; }
  ByteStrings view() const noexcept { return reserved_.first(count_); }

 private:
  Allocator& allocator_;
  ByteStrings reserved_;
  std::size_t count_ = 0;
};

// Installs `kept` as the path list when it is shorter, releasing the old
// array; false when nothing was dropped.
Result<bool, FilterError> replace(Allocator& allocator, ByteStrings kept,
                                  ByteStrings& file_paths) noexcept {
  if (kept.size() == file_paths.size()) return false;
  // No path left needs no block: the new list is then simply empty.
  Result<ByteStrings, AllocationError> fresh = allocateArray<ByteString>(allocator, kept.size());
  if (!fresh.ok()) return FilterError::OutOfMemory;
  std::copy_n(kept.begin(), kept.size(), fresh.value().begin());
  releaseArray(allocator, std::exchange(file_paths, fresh.value()));
  return true;
}

// The common course of both filters: keeps the paths for which `keep` is
// true, in order, and replaces the path list when any was dropped.
template <class Keep>
Result<bool, FilterError> narrow(Allocator& allocator, ByteStrings entries, ByteStrings& file_paths,
                                 Keep keep) {
  if (entries.empty()) return false;
  Result<ByteStrings, AllocationError> reserved =
      allocateArray<ByteString>(allocator, file_paths.size());
  if (!reserved.ok()) return FilterError::OutOfMemory;
  KeptPaths kept(allocator, reserved.value());
  for (ByteString path : file_paths) {
    if (keep(path)) kept.add(path);
  }
  return replace(allocator, kept.view(), file_paths);
}

}  // namespace

ByteString getFileExtension(ByteString file_path) noexcept {
  // The whole path is searched, so a dot in a directory name counts when the
  // file name has none.
  const std::size_t dot_index = file_path.rfind('.');
  if (dot_index == ByteString::npos) return {};
  return bytesFrom(file_path, dot_index + 1);
}

Result<bool, FilterError> filterByExtensions(Allocator& allocator, ByteStrings extensions,
                                             ByteStrings& file_paths) {
  return narrow(allocator, extensions, file_paths, [extensions](ByteString path) {
    const ByteString file_ext = getFileExtension(path);
    return std::any_of(extensions.begin(), extensions.end(),
                       [file_ext](ByteString ext) { return ext == file_ext; });
  });
}

Result<bool, FilterError> filterByGlobPattern(Allocator& allocator, ByteStrings patterns,
                                              ByteStrings& file_paths) {
  return narrow(allocator, patterns, file_paths, [patterns](ByteString path) {
    return std::none_of(patterns.begin(), patterns.end(),
                        [path](ByteString pattern) { return glob::match(pattern, path); });
  });
}

}  // namespace trelvane
