#include "call_allocator.h"

#include <execinfo.h>  // backtrace()
#include <sys/mman.h>  // mmap(), munmap(), mremap()
#include <unistd.h>    // write(), sysconf()

#include <array>        // std::array
#include <charconv>     // std::to_chars
#include <string_view>  // std::string_view

namespace trelvane {
namespace {

std::size_t pageSize() noexcept {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t roundToPages(std::size_t size) noexcept {
  std::size_t page = pageSize();
  return size == 0 ? page : (size + page - 1) / page * page;
}

void* mapPages(std::size_t bytes) noexcept {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

// The caller's return addresses, without this allocator's own frames.
__attribute__((noinline)) CallAllocator::Trace captureTrace() noexcept {
  constexpr int kOwnFrames = 2;  // captureTrace and allocate/release
  std::array<void*, CallAllocator::kTraceDepth + kOwnFrames> frames{};
  int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  CallAllocator::Trace trace{};
  for (int i = kOwnFrames; i < depth; ++i) trace.addresses[trace.depth++] = frames[static_cast<std::size_t>(i)];
  return trace;
}

// Builds one report line in a fixed buffer and writes it to standard error.
class ReportLine {
 public:
  ReportLine& text(std::string_view bytes) noexcept {
    for (char byte : bytes) put(byte);
    return *this;
  }
  ReportLine& number(std::uint64_t value, int base = 10) noexcept {
    std::array<char, 24> digits{};
    auto result = std::to_chars(digits.begin(), digits.end(), value, base);
    return text({digits.data(), static_cast<std::size_t>(result.ptr - digits.data())});
  }
  ReportLine& trace(const CallAllocator::Trace& trace) noexcept {
    if (trace.depth == 0) return text("(no trace)");
    for (int i = 0; i < trace.depth; ++i) {
      if (i > 0) text(" <- ");
      text("0x").number(reinterpret_cast<std::uintptr_t>(trace.addresses[i]), 16);
    }
    return *this;
  }
  void emit() noexcept {
    put('\n');
    std::size_t done = 0;
    while (done < used_) {
      ssize_t written = write(STDERR_FILENO, buffer_.data() + done, used_ - done);
      if (written <= 0) return;  // diagnostics only
      done += static_cast<std::size_t>(written);
    }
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
      .text("error(gpa): Allocation ").text(what).text(" ")
      .number(allocated).text(unit)
      .text(" does not match free ").text(what).text(" ")
      .number(freed)
      .text(". Allocation: ").trace(allocated_at)
      .text(" Free: ").trace(freed_at)
      .emit();
}

}  // namespace

CallAllocator::~CallAllocator() {
  for (std::size_t i = 0; i < record_count_; ++i) {
    const Record& record = records_[i];
    if (!record.live) continue;
    ReportLine()
        .text("error(gpa): memory address 0x")
        .number(record.address, 16)
        .text(" leaked: ")
        .trace(record.allocated_at)
        .emit();
    munmap(reinterpret_cast<void*>(record.address), roundToPages(record.size));
  }
  if (records_ != nullptr) munmap(records_, roundToPages(record_capacity_ * sizeof(Record)));
}

void* CallAllocator::allocate(std::size_t size, std::size_t alignment) noexcept {
  // Mappings start on a page boundary, which covers every smaller alignment.
  if (alignment == 0 || alignment > pageSize()) return nullptr;
  if (size > static_cast<std::size_t>(-1) - pageSize()) return nullptr;
  std::lock_guard lock(mutex_);
  void* block = mapPages(roundToPages(size));
  if (block == nullptr) return nullptr;
  Record record{reinterpret_cast<std::uintptr_t>(block), size, alignment, true,
                captureTrace(), {}};
  if (!appendRecord(record)) {
    munmap(block, roundToPages(size));
    return nullptr;
  }
  return block;
}

void CallAllocator::release(void* block, std::size_t size, std::size_t alignment) noexcept {
  std::lock_guard lock(mutex_);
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

CallAllocator::Record* CallAllocator::findNewest(std::uintptr_t address) noexcept {
  // A released block's record stays, so that a second release can be named;
  // a later mapping at the same address has a newer record.
  for (std::size_t i = record_count_; i > 0; --i) {
    if (records_[i - 1].address == address) return &records_[i - 1];
  }
  return nullptr;
}

bool CallAllocator::appendRecord(const Record& record) noexcept {
  if (record_count_ == record_capacity_) {
    std::size_t old_bytes = roundToPages(record_capacity_ * sizeof(Record));
    std::size_t new_bytes = records_ == nullptr ? pageSize() : old_bytes * 2;
    void* table = records_ == nullptr
                      ? mapPages(new_bytes)
                      : mremap(records_, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (table == nullptr || table == MAP_FAILED) return false;
    records_ = static_cast<Record*>(table);
    record_capacity_ = new_bytes / sizeof(Record);
  }
  records_[record_count_++] = record;
  return true;
}

}  // namespace trelvane
