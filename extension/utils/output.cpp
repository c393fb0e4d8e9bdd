#include "output.h"

#include <unistd.h>  // isatty(), write()

#include <algorithm>  // std::copy
#include <array>      // std::array
#include <charconv>   // std::to_chars

#include "../io.h"  // writeFully(), piece()

namespace trelvane {

ColorSet Colors::select() noexcept {
  // isatty answers 0 for every failure too, a closed descriptor included.
  return isatty(STDOUT_FILENO) != 0 ? ansi : none;
}

void reportUnexpectedErrno(int error_number) noexcept {
  constexpr std::string_view kLead = "unexpected errno: ";
  std::array<char, 64> line{};
  char* end = std::copy(kLead.begin(), kLead.end(), line.begin());
  end = std::to_chars(end, line.end() - 1, error_number).ptr;
  *end++ = '\n';
  // Diagnostics only: a failed write changes nothing.
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(),
                                           static_cast<std::size_t>(end - line.data()));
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
