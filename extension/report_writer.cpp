#include "report_writer.h"

#include <cstring>  // std::memcpy

#include "io.h"  // writeFully()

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
  std::array<iovec, 2> pieces{piece(buffer_.data(), used_), piece(tail.data(), tail.size())};
  // A failed report write is dropped: the report never changes the outcome.
  [[maybe_unused]] WriteOutcome ignored = writeFully(writev_, fd_, pieces);
  used_ = 0;
}

}  // namespace trelvane
