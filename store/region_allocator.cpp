// mmapAllocate and its companions: the process-wide lists of regions, the
// calling thread's current regions, and the switch to store files.

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "store/mmap_allocator.h"
#include "store/mmap_region.h"
#include "store/store_directory.h"
#include "store/store_error.h"

namespace {

struct HeapRegionList {
  std::mutex mutex;  // the allocator's global mutex
  std::vector<std::shared_ptr<mmap_shm>> regions;
};

struct RegionRegistry {
  HeapRegionList heap;
  StoreDirectory store;
  // Set once the first store file exists; read on every allocation.
  std::atomic<bool> storeOpen{false};
  // Every live region by the address one past its end, for frees of memory
  // that another thread's region holds. Guarded by heap.mutex.
  std::map<const char *, detail::ManagedRegion *> regionsByEnd;
  // What mmapKeepUntilExit was given. Guarded by heap.mutex.
  std::vector<std::shared_ptr<void>> keptUntilExit;
};

// Never destroyed: threads that outlive main's return, and the clean-up at
// exit, may still use it.
RegionRegistry &registry() {
  static RegionRegistry *instance = new RegionRegistry;
  return *instance;
}

void registerRegion(RegionRegistry &r, detail::ManagedRegion &region) {
  r.regionsByEnd[region.base() + region.size()] = &region;
}

struct ThreadRegions {
  std::shared_ptr<mmap_file> currentFile;
  std::shared_ptr<mmap_shm> currentHeapRegion;

  // A thread that ends hands its regions back for the next thread to use.
  ~ThreadRegions() {
    if (!currentFile && !currentHeapRegion) return;
    RegionRegistry &r = registry();
    std::lock_guard<std::mutex> lock(r.heap.mutex);
    if (currentFile) currentFile->claimed = false;
    if (currentHeapRegion) currentHeapRegion->claimed = false;
  }
};

thread_local ThreadRegions threadRegions;

template <typename Region>
void makeCurrent(std::shared_ptr<Region> &current, const std::shared_ptr<Region> &region) {
  if (current) current->claimed = false;
  region->claimed = true;
  current = region;
}

// Under the global mutex: memory from a region no living thread uses.
template <typename Region>
void *allocateFromUnclaimed(const std::vector<std::shared_ptr<Region>> &regions, std::shared_ptr<Region> &current,
                            std::size_t bytes) {
  for (const auto &region : regions) {
    if (region->claimed || region == current) continue;
    if (void *p = region->allocate(bytes)) {
      makeCurrent(current, region);
      return p;
    }
  }
  return nullptr;
}

// Made outside the global mutex: mapping a region and laying its heap over
// it faults in its first pages (a store file's with the file's readahead),
// and the first allocation faults in more. Under the mutex that kept every
// other thread that needed a region waiting, at the start of the node pass
// all of them. The region is not yet listed, so no other thread can reach
// it until it is.
template <typename Region>
void *allocateFromNew(RegionRegistry &r, std::vector<std::shared_ptr<Region>> &regions,
                      std::shared_ptr<Region> &current, std::shared_ptr<Region> region, std::size_t bytes) {
  void *p = region->allocate(bytes);
  // Regions are sized for the request with room to spare.
  if (!p) throw std::bad_alloc();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  registerRegion(r, *region);
  regions.push_back(region);
  makeCurrent(current, region);
  return p;
}

// The next store file's number, under the global mutex.
std::size_t nextFileNumber(RegionRegistry &r) { return r.store.filesNumbered++; }

std::shared_ptr<mmap_file> addFile(RegionRegistry &r, std::size_t number, uint64_t bytes) {
  auto file = createStoreFile(r.store.path, number, bytes);
  r.store.totalFileBytes += bytes;
  return file;
}

// Step 4: memory from a region no living thread uses, else from a new one.
void *allocateFromAnotherRegion(std::size_t bytes) {
  RegionRegistry &r = registry();
  std::size_t fileNumber = 0;
  bool toStore = false;
  {
    std::lock_guard<std::mutex> lock(r.heap.mutex);
    toStore = r.storeOpen.load(std::memory_order_relaxed);
    if (toStore) {
      if (void *p = allocateFromUnclaimed(r.store.files, threadRegions.currentFile, bytes)) return p;
      fileNumber = nextFileNumber(r);
    } else if (void *p = allocateFromUnclaimed(r.heap.regions, threadRegions.currentHeapRegion, bytes)) {
      return p;
    }
  }
  if (toStore)
    return allocateFromNew(r, r.store.files, threadRegions.currentFile,
                           addFile(r, fileNumber, storeFileBytesFor(bytes)), bytes);
  return allocateFromNew(r, r.heap.regions, threadRegions.currentHeapRegion,
                         std::make_shared<mmap_shm>(heapRegionBytesFor(bytes)), bytes);
}

}  // namespace

void *mmapAllocate(std::size_t bytes) {
  // The region sizes and the segments' own arithmetic add to the request,
  // so a request near SIZE_MAX would wrap into a small block. No machine
  // maps this much anyway (x86-64 and AArch64 address at most 2^57 bytes).
  if (bytes > kLargestRequestBytes) throw std::bad_alloc();
  ThreadRegions &mine = threadRegions;
  if (registry().storeOpen.load(std::memory_order_acquire)) {
    if (mine.currentFile)
      if (void *p = mine.currentFile->allocate(bytes)) return p;
  } else if (mine.currentHeapRegion) {
    if (void *p = mine.currentHeapRegion->allocate(bytes)) return p;
  }
  return allocateFromAnotherRegion(bytes);
}

void mmapPrefault(std::size_t bytes) {
  constexpr std::size_t kSmallestPage = 4096;
  auto *first = static_cast<volatile char *>(mmapAllocate(bytes));
  for (std::size_t offset = 0; offset < bytes; offset += kSmallestPage) first[offset] = 0;
  mmapDeallocate(const_cast<char *>(first));
}

void mmapDeallocate(void *pointer) {
  if (!pointer) return;
  ThreadRegions &mine = threadRegions;
  if (mine.currentHeapRegion && mine.currentHeapRegion->contains(pointer)) {
    mine.currentHeapRegion->deallocate(pointer);
    return;
  }
  if (mine.currentFile && mine.currentFile->contains(pointer)) {
    mine.currentFile->deallocate(pointer);
    return;
  }
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  const auto found = r.regionsByEnd.upper_bound(static_cast<const char *>(pointer));
  if (found != r.regionsByEnd.end() && found->second->contains(pointer)) found->second->deallocate(pointer);
}

void mmapOpenStore(const std::string &path) {
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  if (r.storeOpen.load()) throw StoreError("The store directory is already open at " + r.store.path);
  r.store.createdByThisRun = prepareStoreDirectory(path);
  r.store.path = path;
  const std::size_t number = nextFileNumber(r);
  std::cout << "Filename: " << storeFileName(path, number) << ", size: " << kFirstStoreFileBytes << std::endl;
  auto file = addFile(r, number, kFirstStoreFileBytes);
  registerRegion(r, *file);
  r.store.files.push_back(file);
  makeCurrent(threadRegions.currentFile, file);
  r.storeOpen.store(true, std::memory_order_release);
}

void mmapDropHeapRegions() {
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  if (threadRegions.currentHeapRegion) threadRegions.currentHeapRegion->claimed = false;
  threadRegions.currentHeapRegion.reset();
  // A region that still holds live memory stays mapped (and findable for
  // its frees): dropping it would leave that memory dangling.
  auto &regions = r.heap.regions;
  regions.erase(std::remove_if(regions.begin(), regions.end(),
                               [&](const std::shared_ptr<mmap_shm> &region) {
                                 if (!region->isEmpty()) return false;
                                 r.regionsByEnd.erase(region->base() + region->size());
                                 return true;
                               }),
                regions.end());
}

void mmapKeepUntilExit(std::shared_ptr<void> contents) {
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  r.keptUntilExit.push_back(std::move(contents));
}

uint64_t storeFileBytes() { return registry().store.totalFileBytes.load(); }

std::size_t heapRegionCount() {
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  return r.heap.regions.size();
}

std::size_t storeFileCount() {
  RegionRegistry &r = registry();
  std::lock_guard<std::mutex> lock(r.heap.mutex);
  return r.store.files.size();
}
