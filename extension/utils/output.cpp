#include "output.h"

#include <unistd.h>  // isatty(), write()

#include <algorithm>  // std::copy
#include <array>      // std::array

#include "../io.h"           // writeFully(), piece()
#include "../number_text.h"  // NumberText

namespace trelvane {

ColorSet Colors::select() noexcept {
  // isatty answers 0 for every failure too, a closed descriptor included.
  return isatty(STDOUT_FILENO) != 0 ? ansi : none;
}

void reportUnexpectedErrno(int error_number) noexcept {
  constexpr std::string_view kLead = "unexpected errno: ";
  const NumberText number = NumberText::decimal(error_number);
  std::array<char, 64> line{};
  char* end = std::copy(kLead.begin(), kLead.end(), line.begin());
  end = std::copy(number.view().begin(), number.view().end(), end);
  *end++ = '\n';
  // Diagnostics only: a failed write changes nothing.
  [[maybe_unused]] ssize_t written =
      write(STDERR_FILENO, line.data(), static_cast<std::size_t>(end - line.data()));
}

void reportLostContent(std::string_view path) noexcept {
  constexpr std::string_view kLead = "error: could not restore the content of ";
  constexpr std::string_view kTail = " after a failed write; its first bytes may be lost\n";
  std::array<iovec, 3> line{piece(kLead.data(), kLead.size()), piece(path.data(), path.size()),
                            piece(kTail.data(), kTail.size())};
  // Diagnostics only: a failed write changes nothing.
  [[maybe_unused]] WriteOutcome ignored = writeFully(::writev, STDERR_FILENO, line);
}

}  // namespace trelvane
