/*
 * Ends a run by throwing RunExit, while one shared flag lets the first reported failure print and
 * other threads notice it and stop.
 */
#include "core/run_failure.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "core/whole_line.h"

namespace {

std::atomic<bool> failureReported{false};

}  // namespace

// Prints whatever the flag holds and leaves it unchanged.
void endRun(std::string message, int status) {
  writeWholeLine(stderr, std::move(message));
  endReportedRun(status);
}

void endReportedRun(int status) { throw RunExit(status); }

bool reportRunFailure(std::string_view message) {
  bool expected = false;
  // Of several threads failing at once, one wins the exchange and prints; the others get false.
  if (!failureReported.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  writeWholeLine(stderr, std::string(message));
  return true;
}

bool runHasFailed() noexcept { return failureReported.load(std::memory_order_acquire); }

void throwIfRunFailed() {
  // No message here: whoever set the flag writes it, possibly after this throw.
  if (runHasFailed()) endReportedRun(1);
}

void resetRunFailureForTesting() noexcept { failureReported.store(false, std::memory_order_release); }
