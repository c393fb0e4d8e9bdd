// The allocator interface that every allocating operation takes explicitly.
#pragma once

#include <cstddef>  // std::size_t
#include <memory>   // std::uninitialized_value_construct_n
#include <span>     // std::span

#include "result.h"

namespace trelvane {

// A source of memory blocks. A block is released to the allocator that made
// it, with the size and alignment it was allocated with. Nothing here throws:
// a refused request answers nullptr. Not std::pmr::memory_resource, whose
// allocate throws std::bad_alloc and whose base class lives in the C++
// runtime library, which the module does without.
class Allocator {
 public:
  [[nodiscard]] virtual void* allocate(std::size_t size, std::size_t alignment) noexcept = 0;
  virtual void release(void* block, std::size_t size, std::size_t alignment) noexcept = 0;

 protected:
  Allocator() = default;
  Allocator(const Allocator&) = default;
  Allocator& operator=(const Allocator&) = default;
  ~Allocator() = default;
};

enum class AllocationError { OutOfMemory };

// An array of `count` value-initialised T, or OutOfMemory when the allocator
// refuses. A count of zero gives an empty span and makes no request.
template <class T>
[[nodiscard]] Result<std::span<T>, AllocationError> allocateArray(Allocator& allocator,
                                                                  std::size_t count) {
  if (count == 0) return std::span<T>{};
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) return AllocationError::OutOfMemory;
  void* block = allocator.allocate(count * sizeof(T), alignof(T));
  if (block == nullptr) return AllocationError::OutOfMemory;
  T* first = static_cast<T*>(block);
  std::uninitialized_value_construct_n(first, count);
  return std::span<T>{first, count};
}

// Gives an array from allocateArray back; an empty one owns no block.
template <class T>
void releaseArray(Allocator& allocator, std::span<T> array) noexcept {
  if (array.empty()) return;
  allocator.release(array.data(), array.size_bytes(), alignof(T));
}

}  // namespace trelvane
