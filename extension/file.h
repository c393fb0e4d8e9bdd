// The file of one checked path: opening it, its one read, and closing it.
#pragma once

#include <sys/types.h>  // off_t, ssize_t
#include <sys/uio.h>    // struct iovec

#include <array>        // std::array
#include <cstddef>      // std::size_t
#include <string_view>  // std::string_view

#include "byte_string.h"
#include "result.h"

namespace trelvane {

// Why a path could not be opened. The last six are never produced on Linux.
enum class OpenError {
  FileNotFound,
  AccessDenied,
  PermissionDenied,
  IsDir,
  NotDir,
  SymLinkLoop,
  NameTooLong,
  BadPathName,
  ProcessFdQuotaExceeded,
  SystemFdQuotaExceeded,
  NoDevice,
  SystemResources,
  FileTooBig,
  DeviceBusy,
  FileBusy,
  WouldBlock,
  PathAlreadyExists,
  NoSpaceLeft,
  FileLocksNotSupported,
  ProcessNotFound,
  Unexpected,
  AntivirusInterference,
  InvalidUtf8,
  InvalidWtf8,
  NetworkNotFound,
  PipeBusy,
  SharingViolation,
};

// The member's name, as written after "error.".
std::string_view name(OpenError error) noexcept;

// An open descriptor, closed exactly once when the object goes; -1 is none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // A failed close is ignored and never retried: the descriptor is gone
  // either way.
  ~FileDescriptor();

  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Opens `path`, relative to the current directory, for reading and writing.
// A path of 4096 bytes or more is NameTooLong without a system call.
[[nodiscard]] Result<FileDescriptor, OpenError> openForCheck(ByteString path) noexcept;

// Whether the first line of `start` (its bytes before the first line feed)
// contains `target`, byte for byte. Inline: the per-file loop asks it of
// every file.
[[nodiscard]] inline bool firstLineHolds(ByteString start, ByteString target) noexcept {
  return firstBytes(start, start.find('\n')).find(target) != ByteString::npos;
}

// The system calls a check run makes on the files it checks and fixes, with
// the C library's signatures and its errno convention. Tests put failing,
// interrupted or never-ending ones in their place.
struct SystemCalls {
  int (*flock)(int fd, int operation);
  // statx(2) as the raw system call; `buffer` receives the kernel's record.
  long (*statx)(int dirfd, const char* path, int flags, unsigned mask, void* buffer);
  off_t (*lseek)(int fd, off_t offset, int whence);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*writev)(int fd, const iovec* pieces, int count);
  int (*ftruncate)(int fd, off_t length);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// A read that failed, whatever the operating system said: the check run
// reports every such failure alike.
enum class ReadError { Failed };

// The bytes one read of the file gives, at most the buffer's size, as a view
// into `buffer`. A read that would wait fails instead: the file is open
// without blocking, so a FIFO or a terminal never holds the call up.
inline constexpr std::size_t kLineBufferSize = 256;
[[nodiscard]] Result<ByteString, ReadError> readStart(
    const SystemCalls& calls, const FileDescriptor& file,
    std::array<char, kLineBufferSize>& buffer) noexcept;

}  // namespace trelvane
