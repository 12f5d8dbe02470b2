#pragma once
// The records of the node, way and relation tables, and the tables
// themselves, all in region memory.

#include <boost/container/deque.hpp>
#include <boost/container/options.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "store/mmap_allocator.h"

using NodeId = uint64_t;
using WayId = uint64_t;
using RelationId = uint64_t;

// Trivially default-constructible, unlike std::pair: the node table grows
// by a range left unwritten under its lock, and the appending thread fills
// it (touching fresh pages) after the lock is released.
struct NodeRecord {
  NodeRecord() = default;
  constexpr NodeRecord(NodeId id, LatpLon position) : first(id), second(position) {}
  NodeId first;
  LatpLon second;
};

using WayNodeIds = std::vector<NodeId, mmap_allocator<NodeId>>;
using WayRecord = std::pair<WayId, WayNodeIds>;

using WayIdList = std::vector<WayId, mmap_allocator<WayId>>;
struct RelationRecord {
  RelationId id = 0;
  WayIdList outerWays;
  WayIdList innerWays;
};

// Double-ended queues keep their entries in place as they grow at the end.
// Large blocks: tables hold millions of entries, and each block is one
// allocation from the region heap with its own bookkeeping.
template <typename Entry>
using StoreTable = boost::container::deque<Entry, mmap_allocator<Entry>,
                                           boost::container::deque_options_t<boost::container::block_bytes<64 * 1024>>>;

using NodeTable = StoreTable<NodeRecord>;
using CompactNodeTable = StoreTable<LatpLon>;
using WayTable = StoreTable<WayRecord>;
using RelationTable = StoreTable<RelationRecord>;
