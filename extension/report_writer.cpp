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
  const NumberText digits = NumberText::decimal(value);
  append(digits.view());
}

void ReportWriter::writeOut(std::string_view tail) noexcept {
  std::array<iovec, 2> pieces{piece(buffer_.data(), used_), piece(tail.data(), tail.size())};
  // A failed report write is dropped: the report never changes the outcome.
  [[maybe_unused]] Result<void, WriteFailure> ignored = writeFully(writev_, fd_, pieces);
  used_ = 0;
}

}  // namespace trelvane
