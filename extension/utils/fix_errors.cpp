/*
 * Turns the error numbers that each system call of a fix can set into FixError names, and gives
 * each FixError its printed name. Each mapping function is a switch over the errno values its call
 * is expected to report; any other number is reported through reportUnexpectedErrno and becomes
 * Unexpected. One number can mean different things per call: EINVAL is Unseekable after lseek,
 * InvalidArgument after a write and NonResizable after ftruncate. The caller must therefore use
 * the function for the call that failed.
 */
#include "fix_errors.h"

#include <cerrno>  // E*

#include "output.h"  // reportUnexpectedErrno()

namespace trelvane {

// Every enumerator has a case, so the final return is reached only by a value cast into FixError
// that names no member.
std::string_view name(FixError error) noexcept {
  switch (error) {
    case FixError::SystemResources: return "SystemResources";
    case FixError::OutOfMemory: return "OutOfMemory";
    case FixError::Unseekable: return "Unseekable";
    case FixError::WouldBlock: return "WouldBlock";
    case FixError::Canceled: return "Canceled";
    case FixError::NotOpenForReading: return "NotOpenForReading";
    case FixError::InputOutput: return "InputOutput";
    case FixError::IsDir: return "IsDir";
    case FixError::SocketNotConnected: return "SocketNotConnected";
    case FixError::ConnectionResetByPeer: return "ConnectionResetByPeer";
    case FixError::ConnectionTimedOut: return "ConnectionTimedOut";
    case FixError::ProcessNotFound: return "ProcessNotFound";
    case FixError::UnrecognizedFileExtension: return "UnrecognizedFileExtension";
    case FixError::NoSpaceLeft: return "NoSpaceLeft";
    case FixError::InvalidArgument: return "InvalidArgument";
    case FixError::NotOpenForWriting: return "NotOpenForWriting";
    case FixError::DiskQuota: return "DiskQuota";
    case FixError::FileTooBig: return "FileTooBig";
    case FixError::AccessDenied: return "AccessDenied";
    case FixError::PermissionDenied: return "PermissionDenied";
    case FixError::BrokenPipe: return "BrokenPipe";
    case FixError::DeviceBusy: return "DeviceBusy";
    case FixError::NoDevice: return "NoDevice";
    case FixError::MessageTooBig: return "MessageTooBig";
    case FixError::FileBusy: return "FileBusy";
    case FixError::NonResizable: return "NonResizable";
    case FixError::Unexpected: return "Unexpected";
    case FixError::LockViolation: return "LockViolation";
    case FixError::OperationAborted: return "OperationAborted";
  }
  return "Unexpected";
}

namespace {

// Reports the raw number before it is folded into Unexpected, since the returned name no longer
// carries it.
FixError unexpected(int error_number) noexcept {
  reportUnexpectedErrno(error_number);
  return FixError::Unexpected;
}

}  // namespace

// flock with LOCK_NB fails with EWOULDBLOCK while another holder has the lock, which
// FileLock::take passes on as FileBusy.
FixError flockError(int error_number) noexcept {
  switch (error_number) {
    case EWOULDBLOCK: return FixError::FileBusy;
    case ENOLCK: return FixError::SystemResources;
    default: return unexpected(error_number);
  }
}

FixError statxError(int error_number) noexcept {
  switch (error_number) {
    case ENOMEM: return FixError::SystemResources;
    default: return unexpected(error_number);
  }
}

// Every listed number becomes Unseekable, which notRegular returns as it is for a file that cannot
// seek.
FixError lseekError(int error_number) noexcept {
  switch (error_number) {
    case EINVAL:
    case EOVERFLOW:
    case ESPIPE:
    case ENXIO: return FixError::Unseekable;
    default: return unexpected(error_number);
  }
}

FixError readError(int error_number) noexcept {
  switch (error_number) {
    case ENOMEM:
    case ENOBUFS: return FixError::SystemResources;
    case EAGAIN: return FixError::WouldBlock;
    case ECANCELED: return FixError::Canceled;
    case EBADF: return FixError::NotOpenForReading;
    case EIO: return FixError::InputOutput;
    case EISDIR: return FixError::IsDir;
    case ENOTCONN: return FixError::SocketNotConnected;
    case ECONNRESET: return FixError::ConnectionResetByPeer;
    case ETIMEDOUT: return FixError::ConnectionTimedOut;
    case ESRCH: return FixError::ProcessNotFound;
    default: return unexpected(error_number);
  }
}

FixError writeError(int error_number) noexcept {
  switch (error_number) {
    case EAGAIN: return FixError::WouldBlock;
    case EIO: return FixError::InputOutput;
    case ECONNRESET: return FixError::ConnectionResetByPeer;
    case ESRCH: return FixError::ProcessNotFound;
    case ENOSPC: return FixError::NoSpaceLeft;
    case EINVAL: return FixError::InvalidArgument;
    case EBADF: return FixError::NotOpenForWriting;
    case EDQUOT: return FixError::DiskQuota;
    // Same name as the FileTooBig that checkRoom returns before writing; with SIGXFSZ held, a
    // write past the size limit arrives here as EFBIG rather than ending the process.
    case EFBIG: return FixError::FileTooBig;
    case EACCES: return FixError::AccessDenied;
    case EPERM: return FixError::PermissionDenied;
    case EPIPE: return FixError::BrokenPipe;
    case EBUSY: return FixError::DeviceBusy;
    case ENXIO: return FixError::NoDevice;
    case EMSGSIZE: return FixError::MessageTooBig;
    default: return unexpected(error_number);
  }
}

FixError ftruncateError(int error_number) noexcept {
  switch (error_number) {
    case EIO: return FixError::InputOutput;
    case EFBIG: return FixError::FileTooBig;
    case EPERM: return FixError::PermissionDenied;
    // ETXTBSY, a file being executed, counts as busy like a lock held elsewhere.
    case ETXTBSY: return FixError::FileBusy;
    // Same name notRegular gives a seekable file that is not regular.
    case EINVAL: return FixError::NonResizable;
    default: return unexpected(error_number);
  }
}

}  // namespace trelvane
