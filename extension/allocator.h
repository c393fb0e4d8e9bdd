// The allocator interface that every allocating operation takes explicitly.
#pragma once

#include <cstddef>   // std::size_t
#include <memory>    // std::uninitialized_value_construct_n
#include <optional>  // std::optional
#include <span>      // std::span

namespace trelvane {

// A source of memory blocks. A block is released to the allocator that made
// it, with the size and alignment it was allocated with. Nothing here throws:
// a refused request answers nullptr.
class Allocator {
 public:
  [[nodiscard]] virtual void* allocate(std::size_t size,
                                       std::size_t alignment) noexcept = 0;
  virtual void release(void* block, std::size_t size,
                       std::size_t alignment) noexcept = 0;

 protected:
  Allocator() = default;
  Allocator(const Allocator&) = default;
  Allocator& operator=(const Allocator&) = default;
  ~Allocator() = default;
};

// An array of `count` value-initialised T, or nothing when the allocator
// refuses. A count of zero gives an empty span and makes no request.
template <class T>
[[nodiscard]] std::optional<std::span<T>> allocateArray(Allocator& allocator,
                                                        std::size_t count) {
  if (count == 0) return std::span<T>{};
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) return std::nullopt;
  void* block = allocator.allocate(count * sizeof(T), alignof(T));
  if (block == nullptr) return std::nullopt;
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
