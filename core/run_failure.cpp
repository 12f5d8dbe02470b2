#include "core/run_failure.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<bool> failureReported{false};

// One write(2) keeps the line whole even when other threads are printing.
void writeLineToStandardError(std::string_view message) {
  std::string line(message);
  line += '\n';
  const char *data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;  // nothing better to do with a closed stderr
    data += written;
    left -= size_t(written);
  }
}

}  // namespace

bool reportRunFailure(std::string_view message) {
  bool expected = false;
  if (!failureReported.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  writeLineToStandardError(message);
  return true;
}

bool runHasFailed() noexcept { return failureReported.load(std::memory_order_acquire); }

void throwIfRunFailed() {
  if (runHasFailed()) throw RunExit(1);
}

void resetRunFailureForTesting() noexcept { failureReported.store(false, std::memory_order_release); }
