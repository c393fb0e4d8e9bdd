#include "fix.h"

#include <fcntl.h>         // AT_EMPTY_PATH
#include <signal.h>        // sigprocmask(), sigpending(), sigtimedwait(), SIGXFSZ
#include <sys/file.h>      // LOCK_*
#include <sys/resource.h>  // getrlimit(), RLIMIT_FSIZE
#include <sys/stat.h>      // S_ISREG
#include <unistd.h>        // SEEK_SET, SEEK_CUR

#include <algorithm>  // std::copy
#include <array>      // std::array
#include <cstddef>    // offsetof
#include <cstdint>    // std::int64_t, std::uint16_t, std::uint32_t, std::uint64_t
#include <span>       // std::span

#include "../file.h"  // firstLineHolds(), kLineBufferSize
#include "../io.h"    // retryInterrupted(), writeFully(), piece()
#include "comment_styles.h"
#include "fix_errors.h"

namespace trelvane {
namespace {

constexpr std::size_t kFrameBufferSize = 4096;
constexpr std::size_t kHeaderBufferSize = 256;
constexpr ByteString kIdentifier = "SPDX-License-Identifier: ";
// Stays the file's first bytes: an editor or compiler only takes it there.
constexpr ByteString kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// What the fix compares to learn that someone else changed the file.
struct FileStatus {
  std::uint64_t size;
  std::int64_t modified_seconds;
  std::uint32_t modified_nanoseconds;
  bool regular;

  bool sameContentAs(const FileStatus& other) const noexcept {
    return size == other.size && modified_seconds == other.modified_seconds &&
           modified_nanoseconds == other.modified_nanoseconds;
  }
};

// Where the file's bytes are held: the caller's frame buffer when they fit,
// else one block of exactly their size from the allocator, which goes back
// when the buffer does.
class ContentBuffer {
 public:
  ContentBuffer(Allocator& allocator, std::span<char> frame) noexcept
      : allocator_(allocator), storage_(frame) {}
  ContentBuffer(const ContentBuffer&) = delete;
  ContentBuffer& operator=(const ContentBuffer&) = delete;
  ~ContentBuffer() {
    if (block_ != nullptr) allocator_.release(block_, storage_.size(), alignof(char));
  }

  // Room for `size` bytes, made once.
  [[nodiscard]] Result<void, AllocationError> makeRoom(std::size_t size) noexcept {
    if (size <= storage_.size()) {
      storage_ = storage_.first(size);
      return {};
    }
    block_ = allocator_.allocate(size, alignof(char));
    if (block_ == nullptr) return AllocationError::OutOfMemory;
    storage_ = {static_cast<char*>(block_), size};
    return {};
  }

  std::span<char> unfilled() noexcept { return storage_.subspan(filled_); }
  void commit(std::size_t count) noexcept { filled_ += count; }
  ByteString bytes() const noexcept { return {storage_.data(), filled_}; }

 private:
  Allocator& allocator_;
  std::span<char> storage_;
  void* block_ = nullptr;
  std::size_t filled_ = 0;
};

// An exclusive lock on the open file, taken without waiting and given back
// when the object goes. Another fix of the same file, in this process or any
// other, fails to take it instead of writing over this one.
class FileLock {
 public:
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept : calls_(other.calls_), fd_(other.fd_) { other.fd_ = -1; }
  ~FileLock() {
    if (fd_ >= 0) calls_.flock(fd_, LOCK_UN);  // closing the file would give it back too
  }

  // FileBusy while someone else holds it.
  [[nodiscard]] static Result<FileLock, FixError> take(const SystemCalls& calls, int fd) noexcept {
    if (retryInterrupted([&] { return calls.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      return flockError(errno);
    }
    return FileLock(calls, fd);
  }

 private:
  FileLock(const SystemCalls& calls, int fd) noexcept : calls_(calls), fd_(fd) {}

  const SystemCalls& calls_;
  int fd_;
};

// While it lives, the signal of a write that reaches the file-size limit
// (SIGXFSZ, which ends the process by default) waits instead of being
// delivered, and it is taken back unseen when the object goes: a failed
// write must come back as EFBIG, so that the old bytes can be put back.
// Only this thread's mask changes; a signal that was already pending stays.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() noexcept {
    sigemptyset(&size_signal_);
    sigaddset(&size_signal_, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &size_signal_, &previous_mask_);
    was_pending_ = pending();
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;
  ~FileSizeSignalHeld() {
    if (!was_pending_ && pending()) {
      const timespec no_wait{};
      retryInterrupted([&] { return sigtimedwait(&size_signal_, nullptr, &no_wait); });
    }
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

 private:
  bool pending() const noexcept {
    sigset_t pending_signals;
    return sigpending(&pending_signals) == 0 && sigismember(&pending_signals, SIGXFSZ) == 1;
  }

  sigset_t size_signal_;
  sigset_t previous_mask_;
  bool was_pending_ = false;
};

Result<ByteString, FixError> formatHeader(std::span<char, kHeaderBufferSize> buffer,
                                          ByteString file_extension, ByteString target) noexcept;
Result<FileStatus, FixError> fileStatus(const SystemCalls& calls, int fd) noexcept;
FixError notRegular(const SystemCalls& calls, int fd) noexcept;
Result<void, FixError> readWholeFile(const SystemCalls& calls, int fd, std::uint64_t size,
                                     ContentBuffer& content) noexcept;
Result<void, FixError> checkRoom(ByteString header, ByteString content) noexcept;
Result<void, FixFailure> writeHeaderAbove(const SystemCalls& calls, int fd, ByteString header,
                                          ByteString content) noexcept;

}  // namespace

Result<void, FixFailure> addLicenseHeader(Allocator& allocator, const Arguments& args, int fd,
                                          ByteString file_extension,
                                          const SystemCalls& calls) noexcept {
  // The header line depends on nothing in the file, so a kind without a
  // style or a target too long costs no read of a file of any size.
  std::array<char, kHeaderBufferSize> header_buffer;
  Result<ByteString, FixError> header =
      formatHeader(header_buffer, file_extension, args.target_license);
  if (!header.ok()) return FixFailure{header.error()};

  // Taken before the size, so that another fix that ends just before is seen
  // whole: its header is then on the first line.
  Result<FileLock, FixError> lock = FileLock::take(calls, fd);  // held until every return
  if (!lock.ok()) return FixFailure{lock.error()};
  Result<FileStatus, FixError> status = fileStatus(calls, fd);
  if (!status.ok()) return FixFailure{status.error()};
  // A device, FIFO or socket reports no size that covers its bytes, and the
  // rewrite would put the header over whatever a block device holds: only a
  // regular file is read or rewritten.
  if (!status.value().regular) return FixFailure{notRegular(calls, fd)};

  std::array<char, kFrameBufferSize> frame_buffer;  // only the bytes read are used
  ContentBuffer content(allocator, frame_buffer);   // gives its block back on every return
  Result<void, FixError> read = readWholeFile(calls, fd, status.value().size, content);
  if (!read.ok()) return FixFailure{read.error()};
  if (firstLineHolds(firstBytes(content.bytes(), kLineBufferSize), args.target_license)) {
    return {};  // fixed by someone else since the check read it
  }
  if (Result<void, FixError> room = checkRoom(header.value(), content.bytes()); !room.ok()) {
    return FixFailure{room.error()};
  }
  // A writer that does not take the lock may have changed the file since its
  // size was taken; the old bytes held here would then overwrite its work.
  Result<FileStatus, FixError> now = fileStatus(calls, fd);
  if (!now.ok()) return FixFailure{now.error()};
  if (!now.value().sameContentAs(status.value())) return FixFailure{FixError::FileBusy};

  // Nothing is written before this point: every failure above leaves the
  // file as it was.
  FileSizeSignalHeld size_signal_held;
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

bool startsWithByteOrderMark(ByteString content) noexcept {
  return firstBytes(content, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
}

// Whether the new content may be written: a byte order mark kept first
// pushes the header line back by its three bytes, and the line must still
// end within the bytes a check reads (NoSpaceLeft); and the new content must
// stay within the process's file-size limit, or the write would stop
// part-way (FileTooBig, the name the failed write would give).
Result<void, FixError> checkRoom(ByteString header, ByteString content) noexcept {
  if (startsWithByteOrderMark(content) &&
      kUtf8ByteOrderMark.size() + header.size() > kLineBufferSize) {
    return FixError::NoSpaceLeft;
  }
  rlimit file_size_limit{};
  if (getrlimit(RLIMIT_FSIZE, &file_size_limit) == 0 && file_size_limit.rlim_cur != RLIM_INFINITY &&
      header.size() + content.size() > file_size_limit.rlim_cur) {
    return FixError::FileTooBig;
  }
  return {};
}

// --- The file's status. ---

struct StatxTimestamp {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
  std::int32_t reserved;
};

// The kernel's statx record. Declared here rather than taken from a header:
// musl's <sys/stat.h> declares it only from 1.2.5 on, and <linux/stat.h>
// redefines the C library's S_IF* macros. Only the fields read are named.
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
  std::uint8_t blocks_to_ctime[64];
  StatxTimestamp mtime;
  std::uint8_t rest[128];
};
static_assert(sizeof(StatxRecord) == 256 && offsetof(StatxRecord, mode) == 28 &&
                  offsetof(StatxRecord, size) == 40 && offsetof(StatxRecord, mtime) == 112,
              "the kernel's layout of struct statx");
constexpr unsigned kStatxType = 0x1;    // STATX_TYPE
constexpr unsigned kStatxMtime = 0x40;  // STATX_MTIME
constexpr unsigned kStatxSize = 0x200;  // STATX_SIZE

// The file open on `fd`, whose links were followed when it was opened.
Result<FileStatus, FixError> fileStatus(const SystemCalls& calls, int fd) noexcept {
  StatxRecord record{};
  if (calls.statx(fd, "", AT_EMPTY_PATH, kStatxType | kStatxMtime | kStatxSize, &record) != 0) {
    return statxError(errno);
  }
  return FileStatus{record.size, record.mtime.seconds, record.mtime.nanoseconds,
                    S_ISREG(record.mode)};
}

Result<void, FixError> seekToStart(const SystemCalls& calls, int fd) noexcept {
  if (calls.lseek(fd, 0, SEEK_SET) < 0) return lseekError(errno);
  return {};
}

// Why a file that is not regular is left alone, by what it answers to a seek:
// one that cannot seek (a FIFO, a terminal) is Unseekable, one that can (a
// device) is NonResizable.
FixError notRegular(const SystemCalls& calls, int fd) noexcept {
  Result<void, FixError> seek = seekToStart(calls, fd);
  return seek.ok() ? FixError::NonResizable : seek.error();
}

// --- Reading the content. ---

Result<std::size_t, FixError> readOnce(const SystemCalls& calls, int fd,
                                       std::span<char> into) noexcept {
  ssize_t count = retryInterrupted([&] { return calls.read(fd, into.data(), into.size()); });
  if (count < 0) return readError(errno);
  return static_cast<std::size_t>(count);
}

// Reads the file from offset 0 into `content`, which gets room for exactly
// `size` bytes: the frame buffer up to 4096 bytes, else one block. A file
// that no longer holds exactly `size` bytes changed since its size was taken
// (someone is writing it, or it is a /proc file that reports no size) and is
// FileBusy: one read past the end tells whether more follow.
Result<void, FixError> readWholeFile(const SystemCalls& calls, int fd, std::uint64_t size,
                                     ContentBuffer& content) noexcept {
  if (size > SIZE_MAX || !content.makeRoom(static_cast<std::size_t>(size)).ok()) {
    return FixError::OutOfMemory;
  }
  if (Result<void, FixError> seek = seekToStart(calls, fd); !seek.ok()) return seek.error();
  while (!content.unfilled().empty()) {
    Result<std::size_t, FixError> count = readOnce(calls, fd, content.unfilled());
    if (!count.ok()) return count.error();
    if (count.value() == 0) return FixError::FileBusy;  // shorter than it was
    content.commit(count.value());
  }
  std::array<char, 1> probe;
  Result<std::size_t, FixError> count = readOnce(calls, fd, probe);
  if (!count.ok()) return count.error();
  if (count.value() != 0) return FixError::FileBusy;  // longer than it was
  return {};
}

// --- Writing. ---

// Puts the old bytes back after a write from offset 0 failed when
// `overwritten` bytes had gone out: the old length first, when the write
// went past it (which gives back the space it took), then the old bytes
// over those it changed; beyond them the file still holds its own. The old
// bytes are written even when the cut failed: every one put back counts.
WriteDamage restoreContent(const SystemCalls& calls, int fd, ByteString content,
                           std::size_t overwritten) noexcept {
  const auto length = static_cast<off_t>(content.size());
  const bool cut = overwritten <= content.size() ||
                   retryInterrupted([&] { return calls.ftruncate(fd, length); }) == 0;
  if (calls.lseek(fd, 0, SEEK_SET) < 0) return WriteDamage::FirstBytesLost;
  const ByteString changed = firstBytes(content, overwritten);
  std::array<iovec, 1> old_bytes{piece(changed.data(), changed.size())};
  if (!writeFully(calls.writev, fd, old_bytes).ok()) return WriteDamage::FirstBytesLost;
  return cut ? WriteDamage::None : WriteDamage::BytesPastEnd;
}

// Ends the file where the writing ended.
Result<void, FixFailure> cutAtPosition(const SystemCalls& calls, int fd) noexcept {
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
Result<void, FixFailure> writeHeaderAbove(const SystemCalls& calls, int fd, ByteString header,
                                          ByteString content) noexcept {
  const ByteString mark = startsWithByteOrderMark(content) ? kUtf8ByteOrderMark : "";
  const ByteString rest = bytesFrom(content, mark.size());
  std::array<iovec, 3> pieces{piece(mark.data(), mark.size()), piece(header.data(), header.size()),
                              piece(rest.data(), rest.size())};
  if (Result<void, FixError> seek = seekToStart(calls, fd); !seek.ok()) {
    return FixFailure{seek.error()};
  }
  Result<void, WriteFailure> wrote = writeFully(calls.writev, fd, pieces);
  if (!wrote.ok()) {
    const WriteFailure failure = wrote.error();
    const WriteDamage damage = failure.written == 0
                                   ? WriteDamage::None
                                   : restoreContent(calls, fd, content, failure.written);
    return FixFailure{writeError(failure.error_number), damage};
  }
  return cutAtPosition(calls, fd);
}

}  // namespace

}  // namespace trelvane
