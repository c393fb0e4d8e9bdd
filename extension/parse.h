// Arguments: one call of check_license, converted from the interpreter's
// objects into byte strings.
#pragma once

#include "allocator.h"
#include "byte_string.h"
#include "errors.h"
#include "python.h"
#include "result.h"

namespace trelvane {

// The parsed call. It owns its three arrays (from `allocator`) and releases
// them when it goes, file_paths first, then extensions, then exclude. Its
// strings point into the UTF-8 text of the caller's str objects, which stay
// alive until then: the record holds a reference to every keyword argument
// (the positional ones are the call's own tuple's), and the lists hold their
// items, since no code of the caller's runs after the conversion. It moves
// but does not copy: one record is released once.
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

  // Converts the positional tuple and the keyword dictionary (or nullptr).
  // Every failure but OutOfMemory leaves an interpreter exception pending; a
  // failure leaves no block and no reference behind.
  [[nodiscard]] static Result<Arguments, ParseError> parse(PyObject* args, PyObject* kwargs,
                                                           Allocator& allocator) noexcept;

 private:
  // Held for the record's lifetime: its own copy of the call's keyword
  // arguments, and the empty lists made for absent extensions and exclude.
  OwnedReference keywords_;
  OwnedReference made_extensions_;
  OwnedReference made_exclude_;
};

}  // namespace trelvane
