#include "report_writer.h"

#include <cerrno>   // errno, EINTR
#include <cstring>  // std::memcpy

namespace trelvane {

void ReportWriter::flush() noexcept { writeOut({}); }

void ReportWriter::append(std::string_view text) noexcept {
  if (text.size() > buffer_.size() - used_) {
    if (text.size() > buffer_.size()) {
      // Larger than the whole buffer: goes straight out after what is held.
      writeOut(text);
      return;
    }
    writeOut({});
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

void ReportWriter::append(Int128 value) noexcept {
  std::array<char, 48> digits;
  std::size_t first = digits.size();
  bool negative = value < 0;
  // Digits from the lowest, with the remainder's sign folded in, so that the
  // most negative value needs no negation.
  do {
    Int128 remainder = value % 10;
    digits[--first] = static_cast<char>('0' + (negative ? -remainder : remainder));
    value /= 10;
  } while (value != 0);
  if (negative) digits[--first] = '-';
  append(std::string_view(digits.data() + first, digits.size() - first));
}

void ReportWriter::writeOut(std::string_view tail) noexcept {
  std::array<iovec, 2> pieces{{
      {buffer_.data(), used_},
      {const_cast<char*>(tail.data()), tail.size()},
  }};
  std::size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t written = writev_(fd_, &pieces[first], static_cast<int>(pieces.size() - first));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // a failed report write is dropped
    auto done = static_cast<std::size_t>(written);
    while (first < pieces.size() && done >= pieces[first].iov_len) {
      done -= pieces[first].iov_len;
      pieces[first].iov_len = 0;
      ++first;
    }
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  used_ = 0;
}

}  // namespace trelvane
