// Rewriting an open file with a license header line on top.
#pragma once

#include <sys/types.h>  // off_t, ssize_t
#include <sys/uio.h>    // struct iovec

#include <cstddef>      // std::size_t
#include <string_view>  // std::string_view

#include "../allocator.h"
#include "../byte_string.h"
#include "../file.h"
#include "../parse.h"
#include "../result.h"

namespace trelvane {

// Why addLicenseHeader failed. fix_errors.cpp maps each system call's error
// numbers to these names.
enum class FixError {
  SystemResources,
  OutOfMemory,
  Unseekable,
  WouldBlock,
  Canceled,
  NotOpenForReading,
  InputOutput,
  IsDir,
  SocketNotConnected,
  ConnectionResetByPeer,
  ConnectionTimedOut,
  ProcessNotFound,
  UnrecognizedFileExtension,
  NoSpaceLeft,
  InvalidArgument,
  NotOpenForWriting,
  DiskQuota,
  FileTooBig,
  AccessDenied,
  PermissionDenied,
  BrokenPipe,
  DeviceBusy,
  NoDevice,
  MessageTooBig,
  FileBusy,
  NonResizable,
  Unexpected,
  LockViolation,     // never produced on Linux
  OperationAborted,  // never produced on Linux
};

// The member's name, as written after "error.".
std::string_view name(FixError error) noexcept;

// What a write that failed part-way left behind, when putting the old bytes
// back failed too.
enum class WriteDamage {
  None,            // the file holds its old bytes, exactly
  BytesPastEnd,    // the old bytes are back, but the file could not be cut
                   // back to their length: bytes of the failed write follow
  FirstBytesLost,  // the old bytes could not all be put back
};

// A failed fix: the error, and what a failed write left in the file.
struct FixFailure {
  FixError error;
  WriteDamage damage = WriteDamage::None;
};

// Puts "{prefix}SPDX-License-Identifier: {target}{postfix}\n" on top of the
// regular file open on `fd` (readable and writable, not in append mode), in
// the comment style of `file_extension`, after a UTF-8 byte order mark if
// the file starts with one. Reads only args.target_license.
//
// The fix holds an exclusive lock on the file (flock) from before it reads
// until after its last write, and never waits for it: a file another holder
// has locked is FileBusy. A file whose first line holds the target by the
// time the lock is held (another fix got there first) is left as it is, and
// that is success. A file that changes while it is fixed is FileBusy. A
// failure leaves the file as it was, unless `damage` says otherwise.
[[nodiscard]] Result<void, FixFailure> addLicenseHeader(
    Allocator& allocator, const Arguments& args, int fd, ByteString file_extension,
    const SystemCalls& calls = kSystemCalls) noexcept;

}  // namespace trelvane
