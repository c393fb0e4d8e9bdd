// Rewriting an open file with a license header line on top.
#pragma once

#include <optional>     // std::optional
#include <string_view>  // std::string_view

#include "../allocator.h"
#include "../byte_string.h"
#include "../parse.h"

namespace trelvane {

// Why addLicenseHeader failed, with the operating-system causes that map to
// each name in fix.cpp.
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

// Puts "{prefix}SPDX-License-Identifier: {target}{postfix}\n" in front of the
// content of the file open on `fd` (readable and writable, not in append
// mode), in the comment style of `file_extension`. Reads only
// args.target_license. Nothing on success, else the first failure.
[[nodiscard]] std::optional<FixError> addLicenseHeader(Allocator& allocator,
                                                       const Arguments& args,
                                                       int fd,
                                                       ByteString file_extension);

}  // namespace trelvane
