// How the header fix names the operating system's failures: one table per
// system call. An error number a table does not list is Unexpected, and its
// number also goes to standard error.
#pragma once

#include "fix.h"

namespace trelvane {

FixError flockError(int error_number) noexcept;
FixError statxError(int error_number) noexcept;
FixError lseekError(int error_number) noexcept;
FixError readError(int error_number) noexcept;
FixError writeError(int error_number) noexcept;
FixError ftruncateError(int error_number) noexcept;

}  // namespace trelvane
