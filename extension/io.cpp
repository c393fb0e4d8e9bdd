#include "io.h"

#include <cerrno>  // EIO

namespace trelvane {

WriteOutcome writeFully(WritevFunction writev_function, int fd, std::span<iovec> pieces) noexcept {
  WriteOutcome outcome{0, 0};
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    ssize_t count = retryInterrupted(
        [&] { return writev_function(fd, pieces.data(), static_cast<int>(pieces.size())); });
    if (count < 0) {
      outcome.error = errno;
      return outcome;
    }
    // A write that takes nothing of a non-empty piece would repeat forever.
    if (count == 0) {
      outcome.error = EIO;
      return outcome;
    }
    auto done = static_cast<std::size_t>(count);
    outcome.written += done;
    while (!pieces.empty() && done >= pieces.front().iov_len) {
      done -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + done;
      pieces.front().iov_len -= done;
    }
  }
  return outcome;
}

}  // namespace trelvane
