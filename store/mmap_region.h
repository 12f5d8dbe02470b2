#pragma once
// The regions the allocator hands memory out of: one contiguous mapping
// with a best-fit heap laid over it, guarded by the region's own mutex.

#include <boost/interprocess/indexes/iset_index.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>
#include <cstddef>
#include <mutex>
#include <string>

namespace detail {

// The region's own mutex serialises the heap, so it needs none inside; raw
// pointers do, since a region is never moved.
using ManagedSegment = boost::interprocess::basic_managed_external_buffer<
    char, boost::interprocess::rbtree_best_fit<boost::interprocess::null_mutex_family, void *>,
    boost::interprocess::iset_index>;

class ManagedRegion {
 public:
  ManagedRegion(void *base, std::size_t size);
  ManagedRegion(const ManagedRegion &) = delete;
  ManagedRegion &operator=(const ManagedRegion &) = delete;

  // Null when the region has no room.
  void *allocate(std::size_t bytes);
  void deallocate(void *pointer);
  // True when everything allocated here has been freed again.
  bool isEmpty();
  bool contains(const void *pointer) const {
    const char *p = static_cast<const char *>(pointer);
    return p >= base_ && p < base_ + size_;
  }
  char *base() const { return base_; }
  std::size_t size() const { return size_; }

  // Whether a living thread has this as its current region. Guarded by the
  // allocator's global mutex; a region nobody claims is handed to the next
  // thread that needs one.
  bool claimed = false;

 private:
  std::mutex mutex_;
  char *base_;
  std::size_t size_;
  ManagedSegment segment_;
};

}  // namespace detail

// A heap region: an anonymous private mapping, zero-filled lazily by the
// kernel page by page rather than written up front.
class mmap_shm : public detail::ManagedRegion {
 public:
  explicit mmap_shm(std::size_t size);
  ~mmap_shm();
};

// One store file, mapped whole and shared. The file is opened by the caller
// (exclusively, see the store directory) and handed over as a descriptor so
// that no second lookup of the path can be redirected.
class mmap_file : public detail::ManagedRegion {
 public:
  mmap_file(std::string fileName, int fd, std::size_t size);
  ~mmap_file();
  // Deletes the file; an error is printed to standard output and ignored.
  void removeFile();

  const std::string fileName;
};
