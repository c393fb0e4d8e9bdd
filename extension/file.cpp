#include "file.h"

#include <fcntl.h>        // openat(), fcntl(), O_* flags
#include <sys/file.h>     // flock()
#include <sys/syscall.h>  // SYS_statx
#include <unistd.h>       // syscall(), lseek(), read(), ftruncate(), close()

#include <cerrno>   // errno
#include <cstring>  // std::memcpy

#include "io.h"            // retryInterrupted()
#include "utils/output.h"  // reportUnexpectedErrno()

namespace trelvane {
namespace {

constexpr std::size_t kPathMax = 4096;

OpenError openErrorFor(int error_number) noexcept {
  switch (error_number) {
    case ENOENT: return OpenError::FileNotFound;
    case EACCES: return OpenError::AccessDenied;
    case EPERM: return OpenError::PermissionDenied;
    case EISDIR: return OpenError::IsDir;
    case ENOTDIR: return OpenError::NotDir;
    case ELOOP: return OpenError::SymLinkLoop;
    case ENAMETOOLONG: return OpenError::NameTooLong;
    case EINVAL: return OpenError::BadPathName;
    case EMFILE: return OpenError::ProcessFdQuotaExceeded;
    case ENFILE: return OpenError::SystemFdQuotaExceeded;
    case ENODEV:
    case ENXIO: return OpenError::NoDevice;
    case ENOMEM: return OpenError::SystemResources;
    case EFBIG:
    case EOVERFLOW: return OpenError::FileTooBig;
    case EBUSY: return OpenError::DeviceBusy;
    case ETXTBSY: return OpenError::FileBusy;
    case EAGAIN: return OpenError::WouldBlock;
    case EEXIST: return OpenError::PathAlreadyExists;
    case ENOSPC: return OpenError::NoSpaceLeft;
    case EOPNOTSUPP: return OpenError::FileLocksNotSupported;
    case ESRCH: return OpenError::ProcessNotFound;
    default: reportUnexpectedErrno(error_number); return OpenError::Unexpected;
  }
}

// With descriptor 0, 1 or 2 closed, the kernel hands that number to the next
// file opened, and the report or a diagnostic would then be written into the
// user's file. A checked file therefore never keeps such a number.
Result<FileDescriptor, OpenError> moveAboveStandardDescriptors(int fd) noexcept {
  FileDescriptor low(fd);
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return openErrorFor(errno);
  return FileDescriptor(moved);
}

long statxSystemCall(int dirfd, const char* path, int flags, unsigned mask, void* buffer) noexcept {
  // A system call of its own: not every C library wraps statx.
  return syscall(SYS_statx, dirfd, path, flags, mask, buffer);
}

}  // namespace

const SystemCalls kSystemCalls{::flock, statxSystemCall, ::lseek, ::read, ::writev, ::ftruncate};

std::string_view name(OpenError error) noexcept {
  switch (error) {
    case OpenError::FileNotFound: return "FileNotFound";
    case OpenError::AccessDenied: return "AccessDenied";
    case OpenError::PermissionDenied: return "PermissionDenied";
    case OpenError::IsDir: return "IsDir";
    case OpenError::NotDir: return "NotDir";
    case OpenError::SymLinkLoop: return "SymLinkLoop";
    case OpenError::NameTooLong: return "NameTooLong";
    case OpenError::BadPathName: return "BadPathName";
    case OpenError::ProcessFdQuotaExceeded: return "ProcessFdQuotaExceeded";
    case OpenError::SystemFdQuotaExceeded: return "SystemFdQuotaExceeded";
    case OpenError::NoDevice: return "NoDevice";
    case OpenError::SystemResources: return "SystemResources";
    case OpenError::FileTooBig: return "FileTooBig";
    case OpenError::DeviceBusy: return "DeviceBusy";
    case OpenError::FileBusy: return "FileBusy";
    case OpenError::WouldBlock: return "WouldBlock";
    case OpenError::PathAlreadyExists: return "PathAlreadyExists";
    case OpenError::NoSpaceLeft: return "NoSpaceLeft";
    case OpenError::FileLocksNotSupported: return "FileLocksNotSupported";
    case OpenError::ProcessNotFound: return "ProcessNotFound";
    case OpenError::Unexpected: return "Unexpected";
    case OpenError::AntivirusInterference: return "AntivirusInterference";
    case OpenError::InvalidUtf8: return "InvalidUtf8";
    case OpenError::InvalidWtf8: return "InvalidWtf8";
    case OpenError::NetworkNotFound: return "NetworkNotFound";
    case OpenError::PipeBusy: return "PipeBusy";
    case OpenError::SharingViolation: return "SharingViolation";
  }
  return "Unexpected";
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

Result<FileDescriptor, OpenError> openForCheck(ByteString path) noexcept {
  if (path.size() >= kPathMax) return OpenError::NameTooLong;
  char terminated[kPathMax];
  std::memcpy(terminated, path.data(), path.size());
  terminated[path.size()] = '\0';
  // Read and write even without fix, so that a file the fix could not write
  // fails here. O_NONBLOCK makes a FIFO or a terminal fail its read instead
  // of waiting; regular files ignore it.
  constexpr int kFlags = O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd = retryInterrupted([&] { return openat(AT_FDCWD, terminated, kFlags, 0); });
  if (fd < 0) return openErrorFor(errno);
  if (fd <= STDERR_FILENO) return moveAboveStandardDescriptors(fd);
  return FileDescriptor(fd);
}

Result<ByteString, ReadError> readStart(const SystemCalls& calls, const FileDescriptor& file,
                                        std::array<char, kLineBufferSize>& buffer) noexcept {
  ssize_t bytes_read =
      retryInterrupted([&] { return calls.read(file.get(), buffer.data(), buffer.size()); });
  if (bytes_read < 0) return ReadError::Failed;
  return ByteString(buffer.data(), static_cast<std::size_t>(bytes_read));
}

}  // namespace trelvane
