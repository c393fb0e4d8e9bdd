#include "call_allocator.h"

#include <link.h>      // dl_iterate_phdr(), ElfW()
#include <sys/mman.h>  // mmap(), munmap(), mremap()
#include <unistd.h>    // sysconf()

#include <array>        // std::array
#include <string_view>  // std::string_view

#include "io.h"  // writeToStandardError()
#include "number_text.h"

namespace trelvane {

// Traces follow the chain of frame pointers that this code keeps (it is built
// with -fno-omit-frame-pointer). The unwinder would read unwind tables
// instead, but it is a run-time library of its own (libgcc_s), its static
// form calls glibc's _dl_find_object, and a musl build has none to link.
//
// Only a function built to keep a frame pointer leaves a usable one behind:
// elsewhere the saved register may hold anything. So the walk goes on from a
// frame only while its return address lies in this object's own code, and
// while the caller's frame lies above it (the stack grows down) and no higher
// than the constructor's frame. That frame sits below the frame of the
// function that made the allocator, which is live while the allocator serves
// it, so every address read lies on mapped stack; the bound also stops the
// walk where this object holds code built without frame pointers (the test
// programs link GoogleTest in).
struct CallAllocator::Frame {
  const Frame* caller;
  void* return_address;
};

namespace {

void* mapPages(std::size_t bytes) noexcept {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

// Builds one report line in a fixed buffer and writes it to standard error.
class ReportLine {
 public:
  ReportLine& text(std::string_view bytes) noexcept {
    for (char byte : bytes) put(byte);
    return *this;
  }
  ReportLine& decimal(std::size_t value) noexcept {
    const NumberText digits = NumberText::decimal(value);
    return text(digits.view());
  }
  ReportLine& address(std::uintptr_t value) noexcept {
    const NumberText digits = NumberText::hex(value);
    return text("0x").text(digits.view());
  }
  ReportLine& trace(const CallAllocator::Trace& trace) noexcept {
    if (trace.depth == 0) return text("(no trace)");
    for (int i = 0; i < trace.depth; ++i) {
      if (i > 0) text(" <- ");
      address(reinterpret_cast<std::uintptr_t>(trace.addresses[i]));
    }
    return *this;
  }
  void emit() noexcept {
    put('\n');
    writeToStandardError({{buffer_.data(), used_}});
  }

 private:
  void put(char byte) noexcept {
    if (used_ < buffer_.size()) buffer_[used_++] = byte;
  }
  std::array<char, 1024> buffer_{};
  std::size_t used_ = 0;
};

// "Allocation size 8 bytes does not match free size 16. ..." and its twin
// for alignment.
void reportMismatch(std::string_view what, std::size_t allocated, std::string_view unit,
                    std::size_t freed, const CallAllocator::Trace& allocated_at,
                    const CallAllocator::Trace& freed_at) noexcept {
  ReportLine()
      .text("error(gpa): Allocation ")
      .text(what)
      .text(" ")
      .decimal(allocated)
      .text(unit)
      .text(" does not match free ")
      .text(what)
      .text(" ")
      .decimal(freed)
      .text(". Allocation: ")
      .trace(allocated_at)
      .text(" Free: ")
      .trace(freed_at)
      .emit();
}

}  // namespace

// The executable segment of the loaded object that holds `address`; empty
// when no object does.
CallAllocator::AddressRange CallAllocator::executableSegmentHolding(
    std::uintptr_t address) noexcept {
  struct Search {
    std::uintptr_t address;
    AddressRange found;
  } search{address, {0, 0}};
  auto inspect = [](dl_phdr_info* object, std::size_t, void* data) noexcept -> int {
    auto& wanted = *static_cast<Search*>(data);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
      const ElfW(Phdr)& segment = object->dlpi_phdr[i];
      if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
      std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
      AddressRange range{begin, begin + segment.p_memsz};
      if (range.contains(wanted.address)) {
        wanted.found = range;
        return 1;
      }
    }
    return 0;
  };
  dl_iterate_phdr(inspect, &search);
  return search.found;
}

CallAllocator::CallAllocator() noexcept
    : page_size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
      own_code_(executableSegmentHolding(reinterpret_cast<std::uintptr_t>(&mapPages))),
      stack_limit_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) {}

CallAllocator::~CallAllocator() {
  for (std::size_t i = 0; i < record_count_; ++i) {
    const Record& record = records_[i];
    if (!record.live) continue;
    ReportLine()
        .text("error(gpa): memory address ")
        .address(record.address)
        .text(" leaked: ")
        .trace(record.allocated_at)
        .emit();
    munmap(reinterpret_cast<void*>(record.address), roundToPages(record.size));
  }
  if (records_ != nullptr) munmap(records_, roundToPages(record_capacity_ * sizeof(Record)));
}

void* CallAllocator::allocate(std::size_t size, std::size_t alignment) noexcept {
  // Mappings start on a page boundary, which covers every smaller alignment.
  if (alignment == 0 || alignment > page_size_) return nullptr;
  if (size > static_cast<std::size_t>(-1) - page_size_) return nullptr;
  void* block = mapPages(roundToPages(size));
  if (block == nullptr) return nullptr;
  Record record{reinterpret_cast<std::uintptr_t>(block), size, alignment, true, captureTrace(), {}};
  if (!appendRecord(record).ok()) {
    munmap(block, roundToPages(size));
    return nullptr;
  }
  return block;
}

void CallAllocator::release(void* block, std::size_t size, std::size_t alignment) noexcept {
  Record* record = findNewest(reinterpret_cast<std::uintptr_t>(block));
  // A pointer this allocator never handed out: nothing of ours to give back.
  if (record == nullptr) return;
  Trace here = captureTrace();
  if (!record->live) {
    ReportLine()
        .text("error(gpa): Double free detected. Allocation: ")
        .trace(record->allocated_at)
        .text(" First free: ")
        .trace(record->released_at)
        .text(" Second free: ")
        .trace(here)
        .emit();
    return;
  }
  if (size != record->size) {
    reportMismatch("size", record->size, " bytes", size, record->allocated_at, here);
  } else if (alignment != record->alignment) {
    reportMismatch("alignment", record->alignment, "", alignment, record->allocated_at, here);
  }
  // The recorded size, not the one given, says how much is mapped.
  munmap(block, roundToPages(record->size));
  record->live = false;
  record->released_at = here;
}

// The return addresses above allocate or release, its caller's first.
__attribute__((noinline)) CallAllocator::Trace CallAllocator::captureTrace() const noexcept {
  Trace trace{};
  const auto* own = static_cast<const Frame*>(__builtin_frame_address(0));
  // This function's own return address leads into allocate or release.
  for (const Frame* frame = callerFrame(*own); frame != nullptr && trace.depth < kTraceDepth;
       frame = callerFrame(*frame)) {
    trace.addresses[trace.depth++] = frame->return_address;
  }
  return trace;
}

const CallAllocator::Frame* CallAllocator::callerFrame(const Frame& frame) const noexcept {
  if (!own_code_.contains(reinterpret_cast<std::uintptr_t>(frame.return_address))) return nullptr;
  auto here = reinterpret_cast<std::uintptr_t>(&frame);
  auto caller = reinterpret_cast<std::uintptr_t>(frame.caller);
  if (caller <= here || caller > stack_limit_) return nullptr;
  return frame.caller;
}

std::size_t CallAllocator::roundToPages(std::size_t size) const noexcept {
  return size == 0 ? page_size_ : (size + page_size_ - 1) / page_size_ * page_size_;
}

CallAllocator::Record* CallAllocator::findNewest(std::uintptr_t address) noexcept {
  // A released block's record stays, so that a second release can be named;
  // a later mapping at the same address has a newer record.
  for (std::size_t i = record_count_; i > 0; --i) {
    if (records_[i - 1].address == address) return &records_[i - 1];
  }
  return nullptr;
}

Result<void, AllocationError> CallAllocator::appendRecord(const Record& record) noexcept {
  if (record_count_ == record_capacity_) {
    std::size_t old_bytes = roundToPages(record_capacity_ * sizeof(Record));
    std::size_t new_bytes = records_ == nullptr ? page_size_ : old_bytes * 2;
    void* table = records_ == nullptr ? mapPages(new_bytes)
                                      : mremap(records_, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (table == nullptr || table == MAP_FAILED) return AllocationError::OutOfMemory;
    records_ = static_cast<Record*>(table);
    record_capacity_ = new_bytes / sizeof(Record);
  }
  records_[record_count_++] = record;
  return {};
}

}  // namespace trelvane
