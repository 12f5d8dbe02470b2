#pragma once
// The run-wide source of the ids that multipolygon relations give their
// outputs: counting down from the top of the 64-bit range, so that they
// never meet OSM ids (or shape indexes).

#include <cstdint>

// Takes `count` ids off the counter and returns the first; the others
// follow it downwards. The first id of a run is 2^64 - 2.
std::uint64_t reserveSyntheticRelationIds(std::uint64_t count);
// The next reservation starts at 2^64 - 2 again.
void resetSyntheticRelationIdsForTesting();
