// Blocks for the WebSocket writes in flight on an I/O thread, kept for the next writes.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace qv::dispatch {

// A WebSocket write's operation on a plain connection takes about 1.3 KB; an I/O thread keeps
// blocks for this many writes in flight (a frame to this many listeners at once).
inline constexpr std::size_t kWriteBlockBytes = 1536;
inline constexpr std::size_t kWriteBlocksKept = 512;

// Blocks for the WebSocket writes in flight on a thread, kept for the next writes instead of
// going back to the heap, so that sending a frame to a listener allocates nothing once the
// thread has as many blocks as it has writes in flight. Larger requests go to the heap.
class WritePool {
 public:
  ~WritePool() {
    for (void* block : free_) ::operator delete(block);
  }
  void* allocate(std::size_t size) {
    if (size > kWriteBlockBytes) return ::operator new(size);
    if (free_.empty()) return ::operator new(kWriteBlockBytes);
    void* block = free_.back();
    free_.pop_back();
    return block;
  }
  void deallocate(void* block, std::size_t size) {
    if (size > kWriteBlockBytes || free_.size() >= kWriteBlocksKept) {
      ::operator delete(block);
    } else {
      free_.push_back(block);
    }
  }
  static WritePool& here() {
    thread_local WritePool pool;
    return pool;
  }

 private:
  std::vector<void*> free_;
};

template <typename T>
struct WriteAllocator {
  using value_type = T;
  WriteAllocator() = default;
  template <typename U>
  WriteAllocator(const WriteAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(WritePool::here().allocate(sizeof(T) * n)); }
  void deallocate(T* pointer, std::size_t n) {
    WritePool::here().deallocate(pointer, sizeof(T) * n);
  }
  template <typename U>
  bool operator==(const WriteAllocator<U>&) const {
    return true;
  }
};

}  // namespace qv::dispatch
