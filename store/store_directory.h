#pragma once
// The directory of store files: creating them safely, and removing them and
// the directory (when the run made it) however the process ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/mmap_region.h"

struct StoreDirectory {
  std::string path;  // empty until the store is opened
  bool createdByThisRun = false;
  std::atomic<uint64_t> totalFileBytes{0};
  // Every file made, in the order they were ready (a file is made outside
  // the allocator's global mutex, so numbers may come out of order); and
  // the count of numbers given out. Both guarded by that mutex.
  std::vector<std::shared_ptr<mmap_file>> files;
  std::size_t filesNumbered = 0;
};

// Creates `path` (one level) when missing and arranges for the store files
// and, if it was created here, the directory to be removed at process end:
// normal exit, exit(), std::terminate (an uncaught error on any thread),
// SIGINT, SIGTERM and SIGBUS (a write into a store file on a full disk,
// which is also reported and ends the run with status 1). Returns whether
// the directory was created.
bool prepareStoreDirectory(const std::string &path);

// path/mmap_<number>.dat, created exclusively (never through an existing
// file or link, mode 0600), sized to `bytes` and mapped whole.
std::shared_ptr<mmap_file> createStoreFile(const std::string &directory, std::size_t number, uint64_t bytes);

std::string storeFileName(const std::string &directory, std::size_t number);
