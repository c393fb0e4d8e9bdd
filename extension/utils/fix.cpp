#include "fix.h"

#include <fcntl.h>        // AT_EMPTY_PATH
#include <sys/stat.h>     // struct statx, STATX_SIZE, STATX_TYPE, S_ISREG
#include <sys/syscall.h>  // SYS_statx
#include <unistd.h>       // syscall(), lseek(), read(), write(), ftruncate()

#include <algorithm>  // std::copy, std::max
#include <array>      // std::array
#include <cerrno>     // errno, E*
#include <cstdint>    // std::uint64_t, SIZE_MAX
#include <span>       // std::span

#include "../result.h"
#include "comment_styles.h"
#include "output.h"

namespace trelvane {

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

constexpr std::size_t kStackBufferSize = 4096;
constexpr std::size_t kHeaderBufferSize = 256;
// Where a full content buffer reads to learn whether the file goes on.
constexpr std::size_t kProbeSize = 512;
constexpr ByteString kIdentifier = "SPDX-License-Identifier: ";

static_assert(SIZE_MAX >= UINT64_MAX, "a file size must fit in memory sizes");

// --- One errno table per system call; a code not listed is Unexpected. ---

FixError unexpected(int error_number) noexcept {
  reportUnexpectedErrno(error_number);
  return FixError::Unexpected;
}

FixError statxError(int error_number) noexcept {
  switch (error_number) {
    case ENOMEM: return FixError::SystemResources;
    default: return unexpected(error_number);
  }
}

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
    case ETXTBSY: return FixError::FileBusy;
    case EINVAL: return FixError::NonResizable;
    default: return unexpected(error_number);
  }
}

// --- System calls, each answering 0 or its errno. ---

// Writes all of `bytes` at the descriptor's position, going on after short
// writes and repeating interrupted ones; `written` counts what got through.
int writeAll(int fd, ByteString bytes, std::size_t& written) noexcept {
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(count);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Cuts the file to `length` bytes, repeating an interrupted call.
int truncateTo(int fd, off_t length) noexcept {
  while (ftruncate(fd, length) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// --- The steps. ---

struct FileStatus {
  std::uint64_t size;
  bool regular;
};

// The size of the file open on `fd` and whether it is a regular file.
Result<FileStatus, FixError> fileStatus(int fd) noexcept {
  struct statx status {};
  // A system call of its own: not every C library wraps statx.
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE,
              &status) != 0) {
    return statxError(errno);
  }
  return FileStatus{status.stx_size, S_ISREG(status.stx_mode)};
}

std::optional<FixError> seekToStart(int fd) noexcept {
  if (lseek(fd, 0, SEEK_SET) < 0) return lseekError(errno);
  return std::nullopt;
}

// Where the file's content is kept: the caller's frame buffer while it fits,
// else one block from the allocator, which the destructor gives back on
// every return of addLicenseHeader.
class ContentBuffer {
 public:
  ContentBuffer(Allocator& allocator, std::span<char> stack_buffer) noexcept
      : allocator_(allocator), stack_(stack_buffer), storage_(stack_buffer.first(0)) {}
  ContentBuffer(const ContentBuffer&) = delete;
  ContentBuffer& operator=(const ContentBuffer&) = delete;
  ~ContentBuffer() { releaseBlock(); }

  // Makes room for `capacity` bytes in all, keeping what was read; false when
  // the allocator refuses. A heap block has exactly the size asked for.
  [[nodiscard]] bool reserve(std::size_t capacity) noexcept {
    if (capacity <= storage_.size()) return true;
    if (heap_block_ == nullptr && capacity <= stack_.size()) {
      storage_ = stack_.first(capacity);
      return true;
    }
    void* block = allocator_.allocate(capacity, alignof(char));
    if (block == nullptr) return false;
    std::span<char> grown{static_cast<char*>(block), capacity};
    std::copy(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(filled_),
              grown.begin());
    releaseBlock();
    heap_block_ = block;
    storage_ = grown;
    return true;
  }

  // Adds `bytes` read elsewhere, growing the storage when it is full; false
  // when the allocator refuses.
  [[nodiscard]] bool append(ByteString bytes) noexcept {
    std::size_t needed = filled_ + bytes.size();
    // Doubling keeps a file that keeps growing from costing a copy per read.
    std::size_t doubled = storage_.size() > SIZE_MAX / 2 ? needed : storage_.size() * 2;
    if (!reserve(std::max(needed, doubled))) return false;
    std::copy(bytes.begin(), bytes.end(), unfilled().begin());
    filled_ = needed;
    return true;
  }

  std::span<char> unfilled() noexcept { return storage_.subspan(filled_); }
  void commit(std::size_t count) noexcept { filled_ += count; }
  ByteString content() const noexcept { return {storage_.data(), filled_}; }

 private:
  void releaseBlock() noexcept {
    if (heap_block_ != nullptr) allocator_.release(heap_block_, storage_.size(), alignof(char));
  }

  Allocator& allocator_;
  std::span<char> stack_;
  std::span<char> storage_;
  void* heap_block_ = nullptr;
  std::size_t filled_ = 0;
};

// The first capacity of the content buffer: exactly the file's size, except
// that a small regular file gets the whole frame buffer, which lets the
// reads see bytes added since the size was taken at no extra cost.
std::size_t initialCapacity(FileStatus status) noexcept {
  std::size_t size = static_cast<std::size_t>(status.size);
  if (status.regular && size <= kStackBufferSize) return kStackBufferSize;
  return size;
}

// One read into `into`, repeated when interrupted: the byte count or the error.
Result<std::size_t, FixError> readOnce(int fd, std::span<char> into) noexcept {
  for (;;) {
    ssize_t count = read(fd, into.data(), into.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return readError(errno);
  }
}

// Reads from the descriptor's position into `buffer` until it is full or
// the file ends. With `read_on`, a full buffer does not end the reading: a
// regular file is read to its end, bytes added after statx included.
std::optional<FixError> readContent(int fd, ContentBuffer& buffer, bool read_on) noexcept {
  std::array<char, kProbeSize> probe;
  for (;;) {
    std::span<char> room = buffer.unfilled();
    // A device's size says nothing, and /dev/zero never ends: only a regular
    // file is read past the size it reported.
    if (room.empty() && !read_on) return std::nullopt;
    std::span<char> into = room.empty() ? std::span<char>(probe) : room;
    Result<std::size_t, FixError> count = readOnce(fd, into);
    if (!count.ok()) return count.error();
    if (count.value() == 0) return std::nullopt;
    if (!room.empty()) {
      buffer.commit(count.value());
    } else if (!buffer.append({probe.data(), count.value()})) {
      return FixError::OutOfMemory;
    }
  }
}

// "{prefix}SPDX-License-Identifier: {target}{postfix}\n" in `buffer`, or
// NoSpaceLeft when the line is longer than the buffer.
Result<ByteString, FixError> formatHeader(std::span<char, kHeaderBufferSize> buffer,
                                          ByteString prefix, ByteString target,
                                          ByteString postfix) noexcept {
  const std::array<ByteString, 5> pieces{prefix, kIdentifier, target, postfix, "\n"};
  std::size_t length = 0;
  for (ByteString piece : pieces) {
    if (piece.size() > buffer.size() - length) return FixError::NoSpaceLeft;
    std::copy(piece.begin(), piece.end(), buffer.data() + length);
    length += piece.size();
  }
  return ByteString{buffer.data(), length};
}

// Puts the old content back after a write failed part-way: the old length,
// then the old bytes from offset 0. Cutting first gives back the space the
// failed writes took. Best effort: nothing here is reported, the caller
// returns the write's own error.
void restoreContent(int fd, ByteString content) noexcept {
  std::size_t written = 0;
  [[maybe_unused]] int ignored = truncateTo(fd, static_cast<off_t>(content.size()));
  if (lseek(fd, 0, SEEK_SET) < 0) return;
  ignored = writeAll(fd, content, written);
}

// Writes the header line and then the old content at the descriptor's
// position (offset 0). A failure after bytes reached the file restores the
// old content, so that a failed fix loses nothing.
std::optional<FixError> writeHeaderAndContent(int fd, ByteString header,
                                              ByteString content) noexcept {
  std::size_t written = 0;
  int error_number = writeAll(fd, header, written);
  if (error_number == 0) error_number = writeAll(fd, content, written);
  if (error_number == 0) return std::nullopt;
  if (written > 0) restoreContent(fd, content);
  return writeError(error_number);
}

// Ends the file where the writing ended.
std::optional<FixError> cutAtPosition(int fd) noexcept {
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0) return lseekError(errno);
  if (int error_number = truncateTo(fd, end); error_number != 0) {
    return ftruncateError(error_number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FixError> addLicenseHeader(Allocator& allocator, const Arguments& args,
                                         int fd, ByteString file_extension) {
  Result<FileStatus, FixError> status = fileStatus(fd);
  if (!status.ok()) return status.error();

  std::array<char, kStackBufferSize> stack_buffer;  // only the bytes read are used
  // From here on, every return gives the heap block, if any, back.
  ContentBuffer file_buffer(allocator, stack_buffer);
  if (!file_buffer.reserve(initialCapacity(status.value()))) return FixError::OutOfMemory;
  if (std::optional<FixError> error = seekToStart(fd)) return error;
  if (std::optional<FixError> error = readContent(fd, file_buffer, status.value().regular)) {
    return error;
  }

  Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(file_extension);
  if (!prefix.ok()) return FixError::UnrecognizedFileExtension;
  Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(file_extension);
  if (!postfix.ok()) return FixError::UnrecognizedFileExtension;

  std::array<char, kHeaderBufferSize> header_buffer;
  Result<ByteString, FixError> header =
      formatHeader(header_buffer, prefix.value(), args.target_license, postfix.value());
  if (!header.ok()) return header.error();

  // Nothing is written before this point: every failure above leaves the
  // file's content as it was.
  if (std::optional<FixError> error = seekToStart(fd)) return error;
  if (std::optional<FixError> error =
          writeHeaderAndContent(fd, header.value(), file_buffer.content())) {
    return error;
  }
  return cutAtPosition(fd);
}

}  // namespace trelvane
