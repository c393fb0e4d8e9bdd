// The check run behind check_license, with the allocator and the system
// calls on checked files as seams for tests.
#pragma once

#include "allocator.h"
#include "python.h"
#include "utils/fix.h"

namespace trelvane {

// One call of check_license with every block taken from `allocator` and
// every checked file read and fixed through `calls`: the new int 0, or nullptr with an
// exception pending. The allocator must outlive the call; the module's own
// entry gives each call a fresh per-call allocator.
PyObject* checkLicenseWith(PyObject* args, PyObject* kwargs, Allocator& allocator,
                           const SystemCalls& calls = kSystemCalls) noexcept;

}  // namespace trelvane
