// The check run's system calls for tests: every call is logged by name and
// goes to the operating system, unless the test planted an answer for it.
#pragma once

#include <sys/uio.h>  // struct iovec, writev()

#include <algorithm>   // std::min
#include <cerrno>      // errno
#include <functional>  // std::function
#include <string>      // std::string
#include <utility>     // std::exchange
#include <vector>      // std::vector

#include "utils/fix.h"

namespace trelvane::testing {

struct PlantedCalls {
  std::vector<std::string> log;
  std::function<int(int fd, int operation)> flock;
  std::function<long(int dirfd, const char* path, int flags, unsigned mask, void* buffer)> statx;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<ssize_t(int fd, void* buffer, std::size_t count)> read;
  std::function<ssize_t(int fd, const iovec* pieces, int count)> writev;
  std::function<int(int fd, off_t length)> ftruncate;
};

// The planted calls of the running test; one at a time.
inline PlantedCalls* planted = nullptr;

// Puts `calls` in place for as long as it lives.
class Planting {
 public:
  explicit Planting(PlantedCalls& calls) noexcept { planted = &calls; }
  Planting(const Planting&) = delete;
  Planting& operator=(const Planting&) = delete;
  ~Planting() { planted = nullptr; }
};

inline int loggedFlock(int fd, int operation) {
  planted->log.emplace_back("flock");
  if (planted->flock) return planted->flock(fd, operation);
  return kSystemCalls.flock(fd, operation);
}

inline long loggedStatx(int dirfd, const char* path, int flags, unsigned mask, void* buffer) {
  planted->log.emplace_back("statx");
  if (planted->statx) return planted->statx(dirfd, path, flags, mask, buffer);
  return kSystemCalls.statx(dirfd, path, flags, mask, buffer);
}

inline off_t loggedLseek(int fd, off_t offset, int whence) {
  planted->log.emplace_back("lseek");
  if (planted->lseek) return planted->lseek(fd, offset, whence);
  return kSystemCalls.lseek(fd, offset, whence);
}

inline ssize_t loggedRead(int fd, void* buffer, std::size_t count) {
  planted->log.emplace_back("read");
  if (planted->read) return planted->read(fd, buffer, count);
  return kSystemCalls.read(fd, buffer, count);
}

inline ssize_t loggedWritev(int fd, const iovec* pieces, int count) {
  planted->log.emplace_back("writev");
  if (planted->writev) return planted->writev(fd, pieces, count);
  return kSystemCalls.writev(fd, pieces, count);
}

inline int loggedFtruncate(int fd, off_t length) {
  planted->log.emplace_back("ftruncate");
  if (planted->ftruncate) return planted->ftruncate(fd, length);
  return kSystemCalls.ftruncate(fd, length);
}

inline constexpr SystemCalls kLoggedCalls{loggedFlock, loggedStatx,  loggedLseek,
                                          loggedRead,  loggedWritev, loggedFtruncate};

// An answer to any of the calls that fails with `error_number`.
template <class Answer = long>
auto failWith(int error_number) {
  return [error_number](auto&&...) {
    errno = error_number;
    return static_cast<Answer>(-1);
  };
}

// An answer that fails once with `error_number`, the first time it is given,
// and makes the `real` call every time after.
template <class Real>
auto failOnceWith(int error_number, Real real) {
  return [error_number, real, failed = false](auto... arguments) mutable {
    if (!std::exchange(failed, true)) {
      errno = error_number;
      return static_cast<decltype(real(arguments...))>(-1);
    }
    return real(arguments...);
  };
}

// One writev as the system would make it, had it taken only `limit` bytes.
inline ssize_t writeAtMost(int fd, const iovec* pieces, int count, std::size_t limit) {
  std::vector<iovec> taken;
  for (int i = 0; i < count && limit > 0; ++i) {
    const std::size_t length = std::min(pieces[i].iov_len, limit);
    taken.push_back({pieces[i].iov_base, length});
    limit -= length;
  }
  return ::writev(fd, taken.data(), static_cast<int>(taken.size()));
}

}  // namespace trelvane::testing
