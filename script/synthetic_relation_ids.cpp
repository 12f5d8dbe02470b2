/*
 * Hands out descending id ranges from one atomic counter.
 */
#include "script/synthetic_relation_ids.h"

#include <atomic>

namespace {

constexpr std::uint64_t kFirstSyntheticCounter = UINT64_MAX;
std::atomic<std::uint64_t> nextSyntheticId{kFirstSyntheticCounter};

}  // namespace

std::uint64_t reserveSyntheticRelationIds(std::uint64_t count) {
  // With the counter at 2^64 - 1, count 3 yields 2^64 - 2 to 2^64 - 4.
  return nextSyntheticId.fetch_sub(count, std::memory_order_relaxed) - 1;
}

void resetSyntheticRelationIdsForTesting() { nextSyntheticId.store(kFirstSyntheticCounter); }
