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

// The parsed call. It owns its three arrays (from `allocator`) and releases
// them when it goes, file_paths first, then extensions, then exclude; its
// strings point into the UTF-8 text of the caller's str objects, which it
// keeps alive until then. It moves but does not copy: one record is
// released once.
class Arguments {
 public:
  ByteString target_license;
  ByteStrings file_paths;
  bool fix = false;
  bool continue_on_error = false;
  ByteStrings extensions;
  ByteStrings exclude;
  Allocator* allocator = nullptr;

  Arguments() noexcept = default;
  Arguments(Arguments&& other) noexcept;
  Arguments& operator=(Arguments&&) = delete;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments();

  // A reference to each of the call's keyword arguments, by parameter.
  using KeywordArguments = std::array<OwnedReference, 6>;

  // Converts the positional tuple and the keyword dictionary (or nullptr).
  // Every failure but OutOfMemory leaves an interpreter exception pending; a
  // failure leaves no block and no reference behind.
  [[nodiscard]] static Result<Arguments, ParseError> parse(PyObject* args, PyObject* kwargs,
                                                           Allocator& allocator) noexcept;

 private:
  // Held for the record's lifetime: the call's keyword arguments, one per
  // name, and the empty lists made for absent extensions and exclude.
  KeywordArguments keyword_arguments_;
  OwnedReference made_extensions_;
  OwnedReference made_exclude_;
};

}  // namespace trelvane
