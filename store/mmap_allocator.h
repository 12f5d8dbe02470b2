#pragma once
// The process-wide region allocator behind every container of the element
// store. Memory comes from large regions: anonymous heap mappings until the
// store directory is opened, memory-mapped store files after that. Each
// thread allocates from a region of its own; any thread may free into any.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>

// The largest request mmapAllocate serves; larger ones throw std::bad_alloc.
constexpr std::size_t kLargestRequestBytes = std::size_t(1) << 62;

// Memory for `bytes` bytes, 16-byte aligned; never null (throws
// std::bad_alloc or the store's errors instead).
void *mmapAllocate(std::size_t bytes);
// Returns memory to the region that holds it; null or unknown is ignored.
void mmapDeallocate(void *pointer);
// Touches the next `bytes` bytes that the calling thread's region will hand
// out, so that their first-touch page faults (a 2 MiB page zeroed at once
// where the kernel gives large pages) are taken now. For a caller about to
// allocate under a lock that other threads wait for. Only a hint: the
// region's best-fit heap hands out the start of its free tail first, so the
// memory touched is what comes next, but nothing depends on it.
void mmapPrefault(std::size_t bytes);
// Switches the allocator to store files in `path` (created when missing)
// and makes mmap_0.dat the calling thread's region. Once per process.
void mmapOpenStore(const std::string &path);
// Empties the list of heap regions (keeping any that still hold live
// memory) and lets go of the calling thread's heap region. Only while no
// other thread uses the allocator.
void mmapDropHeapRegions();

// Keeps `contents` (containers whose elements the regions, or the heap,
// hold) until the process ends, when the regions and the heap go whole,
// instead of giving every element back one by one (under the allocator's
// mutex, for the regions) at the end of a run. Store files are removed at
// exit as always.
void mmapKeepUntilExit(std::shared_ptr<void> contents);

// The sizes of the regions made for a request of `bytes` bytes.
constexpr uint64_t kFirstStoreFileBytes = 1024000000;
constexpr uint64_t storeFileBytesFor(uint64_t bytes) { return (bytes & ~uint64_t(31)) + 1024000032; }
constexpr uint64_t heapRegionBytesFor(uint64_t bytes) { return (bytes & ~uint64_t(31)) + 64000032; }

// The sum of the sizes of all store files made so far (0 without a store).
uint64_t storeFileBytes();
// The number of store files made so far, and of heap regions now listed.
std::size_t storeFileCount();
std::size_t heapRegionCount();

template <typename T>
struct mmap_allocator {
  using value_type = T;

  mmap_allocator() noexcept = default;
  template <typename U>
  mmap_allocator(const mmap_allocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(mmapAllocate(n * sizeof(T)));
  }
  void deallocate(T *pointer, std::size_t) noexcept { mmapDeallocate(pointer); }
};

// Stateless: every instance can free what any other allocated.
template <typename T, typename U>
bool operator==(const mmap_allocator<T> &, const mmap_allocator<U> &) noexcept {
  return true;
}
template <typename T, typename U>
bool operator!=(const mmap_allocator<T> &, const mmap_allocator<U> &) noexcept {
  return false;
}
