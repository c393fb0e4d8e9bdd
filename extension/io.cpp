#include "io.h"

#include <unistd.h>  // STDERR_FILENO

#include <algorithm>  // std::min, std::transform
#include <array>      // std::array

namespace trelvane {

Result<void, WriteFailure> writeFully(WritevFunction writev_function, int fd,
                                      std::span<iovec> pieces) noexcept {
  std::size_t written = 0;
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    ssize_t count = retryInterrupted(
        [&] { return writev_function(fd, pieces.data(), static_cast<int>(pieces.size())); });
    if (count < 0) return WriteFailure{errno, written};
    // A write that takes nothing of a non-empty piece would repeat forever.
    if (count == 0) return WriteFailure{EIO, written};
    auto done = static_cast<std::size_t>(count);
    written += done;
    while (!pieces.empty() && done >= pieces.front().iov_len) {
      done -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + done;
      pieces.front().iov_len -= done;
    }
  }
  return {};
}

void writeToStandardError(std::initializer_list<std::string_view> pieces) noexcept {
  std::array<iovec, 4> vectors{};
  const std::size_t count = std::min(pieces.size(), vectors.size());
  std::transform(pieces.begin(), pieces.begin() + count, vectors.begin(),
                 [](std::string_view text) { return piece(text.data(), text.size()); });
  [[maybe_unused]] Result<void, WriteFailure> ignored =
      writeFully(::writev, STDERR_FILENO, std::span(vectors).first(count));
}

}  // namespace trelvane
