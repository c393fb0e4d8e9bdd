// Arguments: one call of check_license, converted from the interpreter's
// objects into byte strings.
#pragma once

#include <array>  // std::array

#include "allocator.h"
#include "byte_string.h"
#include "errors.h"
#include "python.h"
#include "result.h"

namespace trelvane {

// The parsed call. It owns its three arrays (from `allocator`) and the lists
// it made for absent arguments. Its strings point into the UTF-8 text of the
// caller's str objects, which the call's arguments keep alive. A copy shares
// all of that and is never released itself; the check run releases its own
// record once, through deinit.
struct Arguments {
  ByteString target_license;
  ByteStrings file_paths;
  bool fix = false;
  bool continue_on_error = false;
  ByteStrings extensions;
  ByteStrings exclude;
  Allocator* allocator = nullptr;
  // New references: the empty lists made for absent extensions and exclude.
  std::array<PyObject*, 2> made_lists{};

  // Converts the positional tuple and the keyword dictionary (or nullptr).
  // Every failure but OutOfMemory leaves an interpreter exception pending; a
  // failure leaves no block and no reference behind.
  [[nodiscard]] static Result<Arguments, ParseError> parse(PyObject* args,
                                                           PyObject* kwargs,
                                                           Allocator& allocator);

  // Frees file_paths, extensions and exclude, in that order, then drops the
  // lists made for absent arguments.
  void deinit() noexcept;
};

}  // namespace trelvane
