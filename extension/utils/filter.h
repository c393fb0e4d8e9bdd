// Narrowing a path list by extension and by exclude patterns.
#pragma once

#include "../allocator.h"
#include "../byte_string.h"
#include "../result.h"

namespace trelvane {

enum class FilterError { OutOfMemory };

// The bytes after the last '.' anywhere in the path, or empty when there is
// none; a view into `file_path`.
[[nodiscard]] ByteString getFileExtension(ByteString file_path) noexcept;

// Keeps the paths whose extension equals one of `extensions`. True when a path
// was dropped and `file_paths` now holds a new, shorter array from
// `allocator` (the old one released to it); false when it is untouched. On
// OutOfMemory `file_paths` is exactly as before.
[[nodiscard]] Result<bool, FilterError> filterByExtensions(Allocator& allocator,
                                                           ByteStrings extensions,
                                                           ByteStrings& file_paths);

// Drops the paths that one of `patterns` matches (glob::match, whole path);
// otherwise as filterByExtensions.
[[nodiscard]] Result<bool, FilterError> filterByGlobPattern(Allocator& allocator,
                                                            ByteStrings patterns,
                                                            ByteStrings& file_paths);

}  // namespace trelvane
