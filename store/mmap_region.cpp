/*
 * Creates the mappings behind the regions, lays a Boost.Interprocess heap over each and takes the
 * region's mutex around every heap call. The derived constructors map the memory before the base
 * builds its heap there, and their destructors unmap it.
 */
#include "store/mmap_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "store/store_error.h"

namespace {

void *mapOrThrow(std::size_t size, int protection, int flags, int fd, const std::string &what) {
  void *base = ::mmap(nullptr, size, protection, flags, fd, 0);
  if (base == MAP_FAILED) throw StoreError("Could not map " + what + ": " + std::strerror(errno));
  return base;
}

void *mapAnonymous(std::size_t size) {
  // NORESERVE: untouched pages of a region cost neither memory nor swap.
  return mapOrThrow(size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                    "a heap region of " + std::to_string(size) + " bytes");
}

// Closes fd when mapping fails: the exception then leaves mmap_file's constructor before its body,
// which otherwise closes fd, and its destructor does not run.
void *mapFile(int fd, std::size_t size, const std::string &fileName) {
  try {
    return mapOrThrow(size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, "store file " + fileName);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

namespace detail {

// The heap keeps its own bookkeeping inside the mapping, so fewer than `size` bytes can be handed
// out.
ManagedRegion::ManagedRegion(void *base, std::size_t size)
    : base_(static_cast<char *>(base)), size_(size), segment_(boost::interprocess::create_only, base, size) {}

void *ManagedRegion::allocate(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With nothrow a full heap gives null, which mmapAllocate takes as its cue to turn to another
  // region.
  return segment_.allocate(bytes, std::nothrow);
}

void ManagedRegion::deallocate(void *pointer) {
  std::lock_guard<std::mutex> lock(mutex_);
  segment_.deallocate(pointer);
}

bool ManagedRegion::isEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return segment_.all_memory_deallocated();
}

}  // namespace detail

mmap_shm::mmap_shm(std::size_t size) : ManagedRegion(mapAnonymous(size), size) {}

mmap_shm::~mmap_shm() { ::munmap(base(), size()); }

// The base is initialised before fileName, so mapFile reads fileName_ before it is moved from.
mmap_file::mmap_file(std::string fileName_, int fd, std::size_t size)
    : ManagedRegion(mapFile(fd, size, fileName_), size), fileName(std::move(fileName_)) {
  // The mapping keeps the file open on its own.
  ::close(fd);
}

mmap_file::~mmap_file() {
  ::munmap(base(), size());
  removeFile();
}

void mmap_file::removeFile() {
  if (fileName.empty()) return;
  // Called from the destructor, where an escaping exception would end the process. Removing a file
  // that is already gone does not throw, so a repeated call is harmless.
  try {
    boost::filesystem::remove(fileName);
  } catch (const boost::filesystem::filesystem_error &e) {
    std::cout << e.what() << std::endl;
  }
}
