#include "store/store_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "store/process_end_cleanup.h"
#include "store/store_error.h"

namespace {

// What the clean-up needs, kept where a signal handler can read it without
// locks or allocation: the directory as a C string and how many files were
// created (numbers 0 .. count-1).
char cleanupDirectory[PATH_MAX];
std::atomic<std::size_t> createdFileCount{0};
std::atomic<bool> removeDirectoryAtEnd{false};

// Async-signal-safe: fixed buffer, unlink and rmdir only.
void unlinkCreatedFiles() {
  const std::size_t count = createdFileCount.load();
  char name[PATH_MAX + 32];
  const std::size_t length = std::strlen(cleanupDirectory);
  std::memcpy(name, cleanupDirectory, length);
  std::memcpy(name + length, "/mmap_", 6);
  for (std::size_t number = 0; number < count; ++number) {
    char digits[24];
    int d = 0;
    std::size_t n = number;
    do {
      digits[d++] = char('0' + n % 10);
      n /= 10;
    } while (n != 0);
    char *p = name + length + 6;
    while (d > 0) *p++ = digits[--d];
    std::memcpy(p, ".dat", 5);
    ::unlink(name);
  }
  if (removeDirectoryAtEnd.load()) ::rmdir(cleanupDirectory);
}

// At normal exit errors are reported; a file that is already gone is none.
void removeAndReport() {
  const std::size_t count = createdFileCount.load();
  for (std::size_t number = 0; number < count; ++number) {
    boost::system::error_code error;
    boost::filesystem::remove(storeFileName(cleanupDirectory, number), error);
    if (error) std::cout << error.message() << std::endl;
  }
  if (!removeDirectoryAtEnd.load()) return;
  try {
    boost::filesystem::remove(cleanupDirectory);
  } catch (const boost::filesystem::filesystem_error &e) {
    std::cout << e.what() << std::endl;
  }
}

void removeStoreFiles(bool atNormalExit) {
  if (atNormalExit)
    removeAndReport();
  else
    unlinkCreatedFiles();
}

}  // namespace

std::string storeFileName(const std::string &directory, std::size_t number) {
  return directory + "/mmap_" + std::to_string(number) + ".dat";
}

bool prepareStoreDirectory(const std::string &path) {
  // Room for "/mmap_<number>.dat" behind it in the clean-up's buffer.
  if (path.empty() || path.size() >= PATH_MAX - 32 || path.find('\0') != std::string::npos)
    throw StoreError("Store directory path is empty or too long: " + path);
  const bool created = boost::filesystem::create_directory(path);
  std::memcpy(cleanupDirectory, path.c_str(), path.size() + 1);
  removeDirectoryAtEnd = created;
  runAtProcessEnd(removeStoreFiles);
  return created;
}

std::shared_ptr<mmap_file> createStoreFile(const std::string &directory, std::size_t number, uint64_t bytes) {
  const std::string fileName = storeFileName(directory, number);
  // O_EXCL refuses an existing file and a planted link alike.
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw StoreError("Store file " + fileName + " already exists; refusing to overwrite it");
    throw StoreError("Failed to open mmap file " + fileName + ": " + std::strerror(errno));
  }
  std::size_t published = createdFileCount.load();
  while (published < number + 1 && !createdFileCount.compare_exchange_weak(published, number + 1)) {
  }
  if (::ftruncate(fd, off_t(bytes)) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(fileName.c_str());
    throw StoreError("Failed to size mmap file " + fileName + ": " + std::strerror(error));
  }
  try {
    return std::make_shared<mmap_file>(fileName, fd, std::size_t(bytes));
  } catch (...) {
    ::unlink(fileName.c_str());
    throw;
  }
}
