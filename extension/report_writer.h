// The report writer: every report line of a check run goes through it.
#pragma once

#include <sys/uio.h>  // struct iovec, writev()

#include <array>        // std::array
#include <concepts>     // std::integral
#include <cstddef>      // std::size_t
#include <string_view>  // std::string_view
#include <type_traits>  // std::is_same_v

#include "io.h"           // WritevFunction
#include "number_text.h"  // Int128, NumberText

namespace trelvane {

// Collects report text in a 4096-byte buffer and writes it sequentially to a
// descriptor it neither opens nor closes, when the buffer fills and at flush.
// Short writes go on with the rest and interrupted writes are repeated; any
// other failure drops the pending bytes and is otherwise ignored, because the
// report never changes the outcome of a call.
class ReportWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit ReportWriter(int fd, WritevFunction writev_function = ::writev) noexcept
      : fd_(fd), writev_(writev_function) {}
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter() { flush(); }

  // Appends each piece in order: text as its bytes, an integer in decimal
  // ('-' when negative), a bool as "true" or "false".
  template <class... Pieces>
  void print(const Pieces&... pieces) noexcept {
    (append(pieces), ...);
  }

  // Writes out whatever the buffer holds.
  void flush() noexcept;

 private:
  void append(std::string_view text) noexcept;
  void append(const char* text) noexcept { append(std::string_view(text)); }
  void append(bool value) noexcept { append(value ? "true" : "false"); }
  void append(Int128 value) noexcept;
  template <std::integral Integer>
  requires(!std::is_same_v<Integer, bool>) void append(Integer value) noexcept {
    append(static_cast<Int128>(value));
  }

  // Writes the buffer and then `tail`, as one sequence of writes. Out of
  // line: append runs for every piece, this only when the buffer is full.
  [[gnu::noinline]] void writeOut(std::string_view tail) noexcept;

  int fd_;
  WritevFunction writev_;
  std::size_t used_ = 0;
  std::array<char, kBufferSize> buffer_;
};

}  // namespace trelvane
