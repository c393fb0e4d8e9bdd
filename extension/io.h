// System-call plumbing: a call that a signal interrupted is repeated, a write
// goes on after a short one, and diagnostic lines go to standard error.
#pragma once

#include <sys/types.h>  // ssize_t
#include <sys/uio.h>    // struct iovec, writev()

#include <cerrno>            // errno, EINTR
#include <cstddef>           // std::size_t
#include <initializer_list>  // std::initializer_list
#include <span>              // std::span
#include <string_view>       // std::string_view

#include "result.h"

namespace trelvane {

// Calls `call` until it succeeds or fails with something other than EINTR:
// a signal that arrives during a system call is not a failure of the call.
// `call` returns a negative value on failure, with errno set.
//
// It never asks the interpreter whether the signal was one of its own (such
// as SIGINT for KeyboardInterrupt): that would run Python signal handlers,
// the caller's code, in the middle of a call that must run none. The
// interpreter keeps the signal and raises its exception once the call
// returns, and no call repeated here waits for long: checked files are
// opened without blocking.
template <class Call>
auto retryInterrupted(Call call) noexcept {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

using WritevFunction = ssize_t (*)(int, const iovec*, int);

// A write that stopped before its end.
struct WriteFailure {
  int error_number;     // of the write that failed
  std::size_t written;  // bytes that had reached the descriptor before it
};

// Writes every byte of `pieces`, in order, at the descriptor's position:
// a short write goes on with the rest and an interrupted one is repeated.
// `pieces` is used up on the way.
[[nodiscard]] Result<void, WriteFailure> writeFully(WritevFunction writev_function, int fd,
                                                    std::span<iovec> pieces) noexcept;

// Writes `pieces` (four at most; a diagnostic line has three) to standard
// error in one go; a failure is ignored, since nothing depends on it.
void writeToStandardError(std::initializer_list<std::string_view> pieces) noexcept;

// An iovec over `bytes`, which writev only reads.
inline iovec piece(const char* data, std::size_t size) noexcept {
  return {const_cast<char*>(data), size};  // writev's iovec is not const
}

}  // namespace trelvane
