// The check run behind check_license, with the allocator as a seam for tests.
#pragma once

#include "allocator.h"
#include "python.h"

namespace trelvane {

// One call of check_license with every block taken from `allocator`: the new
// int 0, or nullptr with an exception pending. The allocator must outlive the
// call; the module's own entry gives each call a fresh per-call allocator.
PyObject* runLicenseCheck(PyObject* args, PyObject* kwargs, Allocator& allocator) noexcept;

}  // namespace trelvane
