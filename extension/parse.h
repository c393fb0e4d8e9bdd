// Arguments: one call of check_license, converted from the interpreter's
// objects into byte strings.
#pragma once

#include <span>  // std::span

#include "allocator.h"
#include "byte_string.h"
#include "errors.h"
#include "python.h"
#include "result.h"

namespace trelvane {

// The parsed call. It owns its three arrays (from `allocator`) and the
// interpreter references in `references`, into whose bytes the strings point.
// A copy shares all of that and is never released itself; the check run
// releases its own record once, through deinit.
struct Arguments {
  ByteString target_license;
  ByteStrings file_paths;
  bool fix = false;
  bool continue_on_error = false;
  ByteStrings extensions;
  ByteStrings exclude;
  Allocator* allocator = nullptr;
  // New references that keep the strings above alive: one bytes object per
  // list item, and the empty lists made for absent arguments.
  std::span<PyObject*> references;

  // Converts the positional tuple and the keyword dictionary (or nullptr).
  // Every failure but OutOfMemory leaves an interpreter exception pending; a
  // failure leaves no block and no reference behind.
  [[nodiscard]] static Result<Arguments, ParseError> parse(PyObject* args,
                                                           PyObject* kwargs,
                                                           Allocator& allocator);

  // Frees file_paths, extensions and exclude, in that order, then drops the
  // interpreter references.
  void deinit() noexcept;
};

}  // namespace trelvane
