// The per-call allocator's traces hold real return addresses: a leaked
// block's trace leads back through the functions that allocated it, as far as
// the function that made the allocator; past a caller from outside this
// program it holds that caller's return address and stops. Plain C++ without
// GoogleTest, so that a build without the C++ runtime library runs it too.
#include <dlfcn.h>   // dladdr()
#include <unistd.h>  // pipe(), dup(), dup2(), read(), close()

#include <cstdint>      // std::uintptr_t
#include <cstdio>       // std::printf()
#include <cstdlib>      // std::qsort(), std::strtoull()
#include <cstring>      // std::strcmp(), std::strncmp(), std::strstr()
#include <string_view>  // std::string_view

#include "call_allocator.h"

using trelvane::CallAllocator;

// The probes are exported so that dladdr can name them, and called through
// pointers the compiler cannot see through, so that each keeps its own frame.
#define PROBE extern "C" [[gnu::visibility("default"), gnu::noinline]]

namespace {

void* (*volatile inner_probe)(CallAllocator&);
void* (*volatile outer_probe)(CallAllocator&);
CallAllocator* sorting_allocator;

}  // namespace

PROBE void* traceProbeInner(CallAllocator& gpa) {
  void* block = gpa.allocate(24, 8);
  asm volatile("" ::: "memory");  // not a tail call: this frame stays
  return block;
}

PROBE void* traceProbeOuter(CallAllocator& gpa) {
  void* block = inner_probe(gpa);
  asm volatile("" ::: "memory");
  return block;
}

PROBE void traceProbeOwner() {
  CallAllocator gpa;
  outer_probe(gpa);
}

// Called by the C library's qsort: its caller is code from outside.
PROBE int traceProbeCompare(const void* left, const void* right) {
  if (sorting_allocator != nullptr) {
    [[maybe_unused]] void* leaked = sorting_allocator->allocate(8, 8);
    sorting_allocator = nullptr;
  }
  return *static_cast<const int*>(left) - *static_cast<const int*>(right);
}

PROBE void traceProbeSortOwner() {
  CallAllocator gpa;
  sorting_allocator = &gpa;
  int items[] = {3, 1, 2};
  std::qsort(items, 3, sizeof items[0], traceProbeCompare);
}

namespace {

struct LeakTrace {
  std::uintptr_t addresses[CallAllocator::kTraceDepth];
  int depth;
};

// The first "leaked: 0x.. <- 0x.." trace in `report`.
LeakTrace parseLeakTrace(const char* report) {
  LeakTrace trace{};
  const char* cursor = std::strstr(report, "leaked: ");
  if (cursor == nullptr) return trace;
  cursor += std::string_view("leaked: ").size();
  while (trace.depth < CallAllocator::kTraceDepth) {
    char* end = nullptr;
    trace.addresses[trace.depth++] = std::strtoull(cursor, &end, 16);
    if (std::strncmp(end, " <- ", 4) != 0) break;
    cursor = end + 4;
  }
  return trace;
}

// Runs `leak` with standard error going into a pipe, and returns the trace
// of the first leak it reports.
LeakTrace traceOfLeakIn(void (*leak)()) {
  static char report[4096];
  int ends[2];
  if (pipe(ends) != 0) return {};
  int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  leak();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::size_t used = 0;
  for (ssize_t got = 1; got > 0 && used < sizeof report - 1;
       used += static_cast<std::size_t>(got)) {
    got = read(ends[0], report + used, sizeof report - 1 - used);
    if (got < 0) break;
  }
  close(ends[0]);
  report[used] = '\0';
  return parseLeakTrace(report);
}

bool liesInFunction(std::uintptr_t address, const char* function) {
  Dl_info found{};
  return dladdr(reinterpret_cast<void*>(address), &found) != 0 && found.dli_sname != nullptr &&
         std::strcmp(found.dli_sname, function) == 0;
}

bool liesInAnotherObject(std::uintptr_t address) {
  Dl_info found{};
  Dl_info own{};
  return dladdr(reinterpret_cast<void*>(address), &found) != 0 &&
         dladdr(reinterpret_cast<void*>(&traceProbeOwner), &own) != 0 &&
         found.dli_fbase != own.dli_fbase;
}

int failed = 0;

void check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failed;
}

}  // namespace

int main() {
  inner_probe = traceProbeInner;
  outer_probe = traceProbeOuter;

  LeakTrace nested = traceOfLeakIn(traceProbeOwner);
  check(nested.depth == 3 && liesInFunction(nested.addresses[0], "traceProbeInner") &&
            liesInFunction(nested.addresses[1], "traceProbeOuter") &&
            liesInFunction(nested.addresses[2], "traceProbeOwner"),
        "a trace names each caller up to the function that made the allocator");

  LeakTrace sorted = traceOfLeakIn(traceProbeSortOwner);
  check(sorted.depth == 2 && liesInFunction(sorted.addresses[0], "traceProbeCompare") &&
            liesInAnotherObject(sorted.addresses[1]),
        "a trace stops right after the first caller from outside this program");

  std::printf("%d passed, %d failed\n", 2 - failed, failed);
  return failed == 0 ? 0 : 1;
}
