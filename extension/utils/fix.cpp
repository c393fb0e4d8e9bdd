#include "fix.h"

#include <fcntl.h>        // AT_EMPTY_PATH
#include <sys/stat.h>     // S_ISREG
#include <sys/syscall.h>  // SYS_statx
#include <unistd.h>       // syscall(), lseek(), read(), ftruncate()

#include <algorithm>  // std::copy, std::max, std::min
#include <array>      // std::array
#include <cstddef>    // offsetof
#include <cstdint>    // std::uint16_t, std::uint32_t, std::uint64_t
#include <span>       // std::span

#include "../io.h"  // retryInterrupted(), writeFully(), piece()
#include "comment_styles.h"
#include "fix_errors.h"

namespace trelvane {
namespace {

constexpr std::size_t kFrameBufferSize = 4096;
constexpr std::size_t kHeaderBufferSize = 256;
constexpr ByteString kIdentifier = "SPDX-License-Identifier: ";
// Stays the file's first bytes: an editor or compiler only takes it there.
constexpr ByteString kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct FileStatus {
  std::uint64_t size;
  bool regular;
};

// Where the file's bytes are held: the caller's frame buffer while they fit,
// else one block from the allocator, which goes back when the buffer does.
class ContentBuffer {
 public:
  ContentBuffer(Allocator& allocator, std::span<char> frame) noexcept
      : allocator_(allocator), storage_(frame) {}
  ContentBuffer(const ContentBuffer&) = delete;
  ContentBuffer& operator=(const ContentBuffer&) = delete;
  ~ContentBuffer() { releaseBlock(); }

  // Makes room for `capacity` bytes in all, keeping those held. A block has
  // exactly the size asked for.
  [[nodiscard]] Result<void, AllocationError> reserve(std::size_t capacity) noexcept {
    if (capacity <= storage_.size()) return {};
    void* block = allocator_.allocate(capacity, alignof(char));
    if (block == nullptr) return AllocationError::OutOfMemory;
    std::span<char> grown{static_cast<char*>(block), capacity};
    std::copy_n(storage_.begin(), filled_, grown.begin());
    releaseBlock();
    block_ = block;
    storage_ = grown;
    return {};
  }

  std::size_t capacity() const noexcept { return storage_.size(); }
  std::size_t size() const noexcept { return filled_; }
  std::span<char> unfilled() noexcept { return storage_.subspan(filled_); }
  void commit(std::size_t count) noexcept { filled_ += count; }
  ByteString bytes() const noexcept { return {storage_.data(), filled_}; }

 private:
  void releaseBlock() noexcept {
    if (block_ != nullptr) allocator_.release(block_, storage_.size(), alignof(char));
  }

  Allocator& allocator_;
  std::span<char> storage_;
  void* block_ = nullptr;
  std::size_t filled_ = 0;
};

Result<ByteString, FixError> formatHeader(std::span<char, kHeaderBufferSize> buffer,
                                          ByteString file_extension, ByteString target) noexcept;
Result<FileStatus, FixError> fileStatus(const FixSystemCalls& calls, int fd) noexcept;
Result<void, FixError> readWholeFile(const FixSystemCalls& calls, int fd, std::uint64_t size,
                                     ContentBuffer& content) noexcept;
Result<void, FixFailure> writeHeaderAbove(const FixSystemCalls& calls, int fd, ByteString header,
                                          ByteString content) noexcept;

}  // namespace

Result<void, FixFailure> addLicenseHeader(Allocator& allocator, const Arguments& args, int fd,
                                          ByteString file_extension,
                                          const FixSystemCalls& calls) noexcept {
  // The header line depends on nothing in the file, so a kind without a
  // style or a target too long costs no read of a file of any size.
  std::array<char, kHeaderBufferSize> header_buffer;
  Result<ByteString, FixError> header =
      formatHeader(header_buffer, file_extension, args.target_license);
  if (!header.ok()) return FixFailure{header.error()};

  Result<FileStatus, FixError> status = fileStatus(calls, fd);
  if (!status.ok()) return FixFailure{status.error()};
  // A device, FIFO or socket reports no size that covers its bytes, and the
  // rewrite would put the header over whatever a block device holds: only a
  // regular file is rewritten, anything else is left as it is.
  if (!status.value().regular) return FixFailure{FixError::NonResizable};

  std::array<char, kFrameBufferSize> frame_buffer;  // only the bytes read are used
  ContentBuffer content(allocator, frame_buffer);   // gives its block back on every return
  Result<void, FixError> read = readWholeFile(calls, fd, status.value().size, content);
  if (!read.ok()) return FixFailure{read.error()};

  // Nothing is written before this point: every failure above leaves the
  // file as it was.
  return writeHeaderAbove(calls, fd, header.value(), content.bytes());
}

namespace {

// --- The header line. ---

// "{prefix}SPDX-License-Identifier: {target}{postfix}\n" in `buffer`, in the
// style of `file_extension`; NoSpaceLeft when it is longer than the buffer.
Result<ByteString, FixError> formatHeader(std::span<char, kHeaderBufferSize> buffer,
                                          ByteString file_extension, ByteString target) noexcept {
  Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(file_extension);
  if (!prefix.ok()) return FixError::UnrecognizedFileExtension;
  Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(file_extension);
  if (!postfix.ok()) return FixError::UnrecognizedFileExtension;

  const std::array<ByteString, 5> pieces{prefix.value(), kIdentifier, target, postfix.value(),
                                         "\n"};
  std::size_t length = 0;
  for (ByteString text : pieces) {
    if (text.size() > buffer.size() - length) return FixError::NoSpaceLeft;
    std::copy(text.begin(), text.end(), buffer.data() + length);
    length += text.size();
  }
  return ByteString{buffer.data(), length};
}

// --- The file's status. ---

// The kernel's statx record. Declared here rather than taken from a header:
// musl's <sys/stat.h> declares it only from 1.2.5 on, and <linux/stat.h>
// redefines the C library's S_IF* macros. Only the two fields read are named.
struct StatxRecord {
  std::uint32_t mask;
  std::uint32_t blksize;
  std::uint64_t attributes;
  std::uint32_t nlink;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint16_t mode;
  std::uint16_t spare;
  std::uint64_t ino;
  std::uint64_t size;
  std::uint8_t rest[208];
};
static_assert(sizeof(StatxRecord) == 256 && offsetof(StatxRecord, mode) == 28 &&
                  offsetof(StatxRecord, size) == 40,
              "the kernel's layout of struct statx");
constexpr unsigned kStatxType = 0x1;    // STATX_TYPE
constexpr unsigned kStatxSize = 0x200;  // STATX_SIZE

// The size of the file open on `fd` and whether it is a regular file; links
// were followed when it was opened.
Result<FileStatus, FixError> fileStatus(const FixSystemCalls& calls, int fd) noexcept {
  StatxRecord record{};
  if (calls.statx(fd, "", AT_EMPTY_PATH, kStatxType | kStatxSize, &record) != 0) {
    return statxError(errno);
  }
  return FileStatus{record.size, S_ISREG(record.mode)};
}

// --- Reading the content. ---

// How far reading may go: the size statx gave, and on top of that a
// sixteenth of it or 4096 bytes, whichever is more. A file still growing
// past this (a log being written, a /proc file without end) is not waited
// for, so that it can neither hold the call nor exhaust memory.
std::size_t readLimit(std::uint64_t size) noexcept {
  const std::uint64_t extra = std::max<std::uint64_t>(size / 16, kFrameBufferSize);
  const std::uint64_t limit = size > SIZE_MAX - extra ? SIZE_MAX : size + extra;
  return static_cast<std::size_t>(limit);
}

// Where a full buffer reads to learn whether the file goes on.
constexpr std::size_t kProbeSize = 512;

Result<std::size_t, FixError> readOnce(const FixSystemCalls& calls, int fd,
                                       std::span<char> into) noexcept {
  ssize_t count = retryInterrupted([&] { return calls.read(fd, into.data(), into.size()); });
  if (count < 0) return readError(errno);
  return static_cast<std::size_t>(count);
}

Result<void, FixError> seekToStart(const FixSystemCalls& calls, int fd) noexcept {
  if (calls.lseek(fd, 0, SEEK_SET) < 0) return lseekError(errno);
  return {};
}

// Reads the file from offset 0 to its end into `content`, which first gets
// room for `size` bytes (the frame buffer up to 4096 bytes, else one block
// of exactly that size). Bytes added since `size` was taken are kept, up to
// readLimit; a file longer than that is FileBusy.
Result<void, FixError> readWholeFile(const FixSystemCalls& calls, int fd, std::uint64_t size,
                                     ContentBuffer& content) noexcept {
  const std::size_t limit = readLimit(size);
  if (!content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit))).ok()) {
    return FixError::OutOfMemory;
  }
  if (Result<void, FixError> seek = seekToStart(calls, fd); !seek.ok()) return seek.error();
  for (;;) {
    if (!content.unfilled().empty()) {
      Result<std::size_t, FixError> count = readOnce(calls, fd, content.unfilled());
      if (!count.ok()) return count.error();
      if (count.value() == 0) return {};
      content.commit(count.value());
      continue;
    }
    // Full: an unchanged file ends here, which a small read into the frame
    // tells without asking for more memory.
    std::array<char, kProbeSize> probe;
    Result<std::size_t, FixError> count = readOnce(calls, fd, probe);
    if (!count.ok()) return count.error();
    if (count.value() == 0) return {};
    if (count.value() > limit - content.size()) return FixError::FileBusy;
    if (!content.reserve(limit).ok()) return FixError::OutOfMemory;
    std::copy_n(probe.begin(), count.value(), content.unfilled().begin());
    content.commit(count.value());
  }
}

// --- Writing. ---

// Puts the old bytes back after a write from offset 0 failed when
// `overwritten` bytes had gone out: the old length first, when the write
// went past it (which gives back the space it took), then the old bytes
// over those it changed; beyond them the file still holds its own. The old
// bytes are written even when the cut failed: every one put back counts. A
// failure is the errno of the first call that failed.
Result<void, int> restoreContent(const FixSystemCalls& calls, int fd, ByteString content,
                                 std::size_t overwritten) noexcept {
  const auto length = static_cast<off_t>(content.size());
  Result<void, int> cut;
  if (overwritten > content.size() &&
      retryInterrupted([&] { return calls.ftruncate(fd, length); }) != 0) {
    cut = errno;
  }
  if (calls.lseek(fd, 0, SEEK_SET) < 0) return errno;
  const ByteString changed = firstBytes(content, overwritten);
  std::array<iovec, 1> old_bytes{piece(changed.data(), changed.size())};
  Result<void, WriteFailure> wrote = writeFully(calls.writev, fd, old_bytes);
  if (!cut.ok()) return cut;
  if (!wrote.ok()) return wrote.error().error_number;
  return {};
}

// Ends the file where the writing ended.
Result<void, FixFailure> cutAtPosition(const FixSystemCalls& calls, int fd) noexcept {
  off_t end = calls.lseek(fd, 0, SEEK_CUR);
  if (end < 0) return FixFailure{lseekError(errno)};
  if (retryInterrupted([&] { return calls.ftruncate(fd, end); }) != 0) {
    return FixFailure{ftruncateError(errno)};
  }
  return {};
}

// Writes the header line and then the old content from offset 0, in one
// writev, so that a file that goes out in one system call is never left
// half old, half new, even by a kill. Only a byte order mark goes before
// the header. A write that fails after bytes reached the file puts the old
// content back.
Result<void, FixFailure> writeHeaderAbove(const FixSystemCalls& calls, int fd, ByteString header,
                                          ByteString content) noexcept {
  const bool has_mark = firstBytes(content, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
  const ByteString mark = has_mark ? kUtf8ByteOrderMark : "";
  const ByteString rest = bytesFrom(content, mark.size());
  std::array<iovec, 3> pieces{piece(mark.data(), mark.size()), piece(header.data(), header.size()),
                              piece(rest.data(), rest.size())};
  if (Result<void, FixError> seek = seekToStart(calls, fd); !seek.ok()) {
    return FixFailure{seek.error()};
  }
  Result<void, WriteFailure> wrote = writeFully(calls.writev, fd, pieces);
  if (!wrote.ok()) {
    const WriteFailure failure = wrote.error();
    const bool intact =
        failure.written == 0 || restoreContent(calls, fd, content, failure.written).ok();
    return FixFailure{writeError(failure.error_number), !intact};
  }
  return cutAtPosition(calls, fd);
}

long statxSystemCall(int dirfd, const char* path, int flags, unsigned mask, void* buffer) noexcept {
  // A system call of its own: not every C library wraps statx.
  return syscall(SYS_statx, dirfd, path, flags, mask, buffer);
}

}  // namespace

const FixSystemCalls kSystemCalls{statxSystemCall, ::lseek, ::read, ::writev, ::ftruncate};

}  // namespace trelvane
