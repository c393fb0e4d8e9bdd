// The per-call allocator: every block of one check_license call comes from it,
// and its teardown reports the blocks that were not given back.
#pragma once

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uintptr_t

#include "allocator.h"

namespace trelvane {

// Takes its memory from the operating system page by page (mmap, munmap,
// mremap), one mapping per block, and keeps a record of every block with the
// return addresses of its allocation and release. Misuse is reported on
// standard error, never returned: a double free, a release with another size
// or alignment, and at teardown each block still allocated.
//
// One allocator serves the one call that made it, on that call's thread and
// under the interpreter's lock, so it takes no lock of its own; its traces
// reach no further up the stack than the frame that made it.
class CallAllocator final : public Allocator {
 public:
  static constexpr int kTraceDepth = 6;

  CallAllocator() noexcept;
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

 private:
  // One block's history: kept after its release, so that a second release
  // of the address is told from a first.
  struct Record {
    std::uintptr_t address;
    std::size_t size;
    std::size_t alignment;
    bool live;
    Trace allocated_at;
    Trace released_at;
  };
  struct Frame;
  // Addresses from `begin` up to, not including, `end`.
  struct AddressRange {
    std::uintptr_t begin;
    std::uintptr_t end;
    [[nodiscard]] bool contains(std::uintptr_t address) const noexcept {
      return address >= begin && address < end;
    }
  };

  static AddressRange executableSegmentHolding(std::uintptr_t address) noexcept;
  Trace captureTrace() const noexcept;
  const Frame* callerFrame(const Frame& frame) const noexcept;
  std::size_t roundToPages(std::size_t size) const noexcept;
  Record* findNewest(std::uintptr_t address) noexcept;
  [[nodiscard]] Result<void, AllocationError> appendRecord(const Record& record) noexcept;

  std::size_t page_size_;
  AddressRange own_code_;       // the executable segment of the object holding this code
  std::uintptr_t stack_limit_;  // a frame address of the constructor
  Record* records_ = nullptr;   // mapped table, grown with mremap
  std::size_t record_count_ = 0;
  std::size_t record_capacity_ = 0;
};

}  // namespace trelvane
