// The per-call allocator: every block of one check_license call comes from it,
// and its teardown reports the blocks that were not given back.
#pragma once

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uintptr_t
#include <mutex>    // std::mutex

#include "allocator.h"

namespace trelvane {

// Takes its memory from the operating system page by page (mmap, munmap,
// mremap), one mapping per block, and keeps a record of every block with the
// return addresses of its allocation and release. Misuse is reported on
// standard error, never returned: a double free, a release with another size
// or alignment, and at teardown each block still allocated.
class CallAllocator final : public Allocator {
 public:
  static constexpr int kTraceDepth = 6;

  CallAllocator() noexcept = default;
  CallAllocator(const CallAllocator&) = delete;
  CallAllocator& operator=(const CallAllocator&) = delete;
  // The teardown: one leak report per live block, then every page goes back.
  ~CallAllocator();

  [[nodiscard]] void* allocate(std::size_t size, std::size_t alignment) noexcept override;
  void release(void* block, std::size_t size, std::size_t alignment) noexcept override;

  struct Trace {
    void* addresses[kTraceDepth];
    int depth;
  };

  struct Record {
    std::uintptr_t address;
    std::size_t size;
    std::size_t alignment;
    bool live;
    Trace allocated_at;
    Trace released_at;
  };

 private:
  Record* findNewest(std::uintptr_t address) noexcept;
  bool appendRecord(const Record& record) noexcept;

  std::mutex mutex_;
  Record* records_ = nullptr;  // mapped table, grown with mremap
  std::size_t record_count_ = 0;
  std::size_t record_capacity_ = 0;
};

}  // namespace trelvane
