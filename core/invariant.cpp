/*
 * A process-wide count of live holders decides whether a broken invariant throws or prints and
 * aborts.
 */
#include "core/invariant.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// A count, not a flag: with two holders alive, destroying one leaves 1, so throwing stays on.
std::atomic<int> throwingHolders{0};
}  // namespace

namespace invariant_detail {

void invariantBroken(const char *text, const char *file, int line) {
  if (throwingHolders.load(std::memory_order_relaxed) > 0) throw InvariantViolation(text);
  std::fprintf(stderr, "Invariant broken at %s:%d: %s\n", file, line, text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace invariant_detail

ThrowOnBrokenInvariant::ThrowOnBrokenInvariant() { throwingHolders.fetch_add(1, std::memory_order_relaxed); }
ThrowOnBrokenInvariant::~ThrowOnBrokenInvariant() { throwingHolders.fetch_sub(1, std::memory_order_relaxed); }
