// An allocator for tests and fuzz targets: keeps the size of every
// request in order, can refuse chosen requests, keeps the sizes released in
// order, and checks that every block comes back with its own size and
// alignment.
#pragma once

#include <algorithm>  // std::find
#include <cstdlib>    // std::aligned_alloc, std::free
#include <map>        // std::map
#include <utility>    // std::pair
#include <vector>     // std::vector

#include "allocator.h"

namespace trelvane::testing {

class TestAllocator final : public Allocator {
 public:
  // `refuse_request`: the 1-based request number to refuse; 0 refuses none.
  explicit TestAllocator(int refuse_request = 0) {
    if (refuse_request > 0) refuseRequest(refuse_request);
  }
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;
  ~TestAllocator() {
    for (auto& [block, shape] : live_) std::free(block);
  }

  // Refuses the request with this 1-based number as well; requests() + 1 is
  // the next one.
  void refuseRequest(int request) { refused_requests_.push_back(request); }

  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    requested_sizes_.push_back(size);
    if (std::find(refused_requests_.begin(), refused_requests_.end(), requests()) !=
        refused_requests_.end()) {
      return nullptr;
    }
    std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    live_[block] = {size, alignment};
    return block;
  }

  void release(void* block, std::size_t size, std::size_t alignment) noexcept override {
    auto found = live_.find(block);
    if (found == live_.end() || found->second != std::pair{size, alignment}) {
      ++bad_releases_;
      return;
    }
    live_.erase(found);
    std::free(block);
    released_sizes_.push_back(size);
  }

  // Every request counts, a refused one too.
  int requests() const { return static_cast<int>(requested_sizes_.size()); }
  const std::vector<std::size_t>& requestedSizes() const { return requested_sizes_; }
  std::size_t liveBlocks() const { return live_.size(); }
  int badReleases() const { return bad_releases_; }
  const std::vector<std::size_t>& releasedSizes() const { return released_sizes_; }

 private:
  std::vector<int> refused_requests_;
  std::vector<std::size_t> requested_sizes_;
  int bad_releases_ = 0;
  std::map<void*, std::pair<std::size_t, std::size_t>> live_;
  std::vector<std::size_t> released_sizes_;
};

}  // namespace trelvane::testing
