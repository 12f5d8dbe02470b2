#pragma once
// What a run keeps of its OpenStreetMap input (node positions, the node ids
// of ways, the way ids of multipolygon relations) and the pools of stored
// geometries that output objects point to.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "store/element_records.h"
#include "store/geometry_pool.h"

// The node ids of one ring being joined from ways; ways are added at either end.
using NodeRing = std::deque<NodeId>;
// Way id -> used, shared by the outer and the inner join of one relation, so
// that a way listed in both lists (or twice in one) is used once.
using UsedWays = std::map<WayId, bool>;

class ElementStore {
 public:
  ElementStore();
  ElementStore(const ElementStore &) = delete;
  ElementStore &operator=(const ElementStore &) = delete;

  // Replaces every table by a new empty one. Only while no other thread
  // uses the store.
  void resetContainers();
  // Moves the tables into store files in `path` and drops the heap regions.
  // Right after construction, on the main thread, before anything else.
  void openStoreFiles(const std::string &path);

  // Lookups throw std::out_of_range "Could not find node with id <id>".
  // No lock: they run only once the node table is sorted and read-only.
  LatpLon findNodeSorted(NodeId id) const;
  LatpLon nodeAt(NodeId id) const;
  // Under the way mutex until the table is sorted; after the sort (the
  // relation pass, which appends no ways) without it. The reference holds
  // until the table is sorted or emptied. Throws std::out_of_range
  // "Could not find way with id <id>".
  const WayNodeIds &wayNodeIds(WayId id);

  // Append the (lon, latp) in degrees of every node found; missing nodes are
  // skipped. Nothing else: no closing, no orientation.
  template <typename NodeIdIterator>
  void linestringFromNodes(GeoLine &out, NodeIdIterator first, NodeIdIterator last) const {
    appendNodePoints(out, first, last);
  }
  template <typename NodeIdIterator>
  void ringFromNodes(GeoRing &out, NodeIdIterator first, NodeIdIterator last) const {
    appendNodePoints(out, first, last);
  }

  // The multipolygon of a relation's outer and inner way lists, in degrees:
  // one polygon per joined outer ring, in ring order, each inner ring a hole
  // of the smallest outer ring that it lies within, rings closed and
  // oriented. An empty outer list gives the empty multipolygon. A member way
  // that is not stored throws std::out_of_range "Could not find way with id
  // <id>"; member nodes that are not stored are left out.
  GeoMultiPolygon assembleMultipolygon(const WayId *outerFirst, const WayId *outerLast, const WayId *innerFirst,
                                       const WayId *innerLast);
  template <typename OuterWayIds, typename InnerWayIds>
  GeoMultiPolygon assembleMultipolygon(const OuterWayIds &outerWays, const InnerWayIds &innerWays) {
    return assembleMultipolygon(outerWays.data(), outerWays.data() + outerWays.size(), innerWays.data(),
                                innerWays.data() + innerWays.size());
  }
  // Appends to `rings` the rings joined end to end from the ways in
  // [first, last) not yet used, marking them used. Ways with no nodes join
  // no ring.
  void joinWaysIntoRings(std::vector<NodeRing> &rings, UsedWays &usedWays, const WayId *first, const WayId *last);

  // Each under its table's mutex; the batch's records are moved in, in batch
  // order, leaving it with empty records.
  void appendNodes(std::vector<NodeRecord> &batch);
  void appendWays(std::vector<WayRecord> &batch);
  void appendRelations(std::vector<RelationRecord> &batch);
  // Compact mode: entry [id] = position, growing the table to id + 1 first.
  // An id beyond compactIdLimit is refused with a StoreError.
  void writeCompactNodes(const std::vector<NodeRecord> &batch);
  // The largest id the compact table takes once `written` nodes are in it.
  static NodeId compactIdLimit(uint64_t written);

  // Empties the node, compact-node, way and relation tables, in this order,
  // each under its own mutex. The geometry pools keep their contents.
  void emptyTables();

  // Parallel sorts by unsigned id on `threads` threads; each prints its line.
  void orderNodesById(unsigned threads);
  void orderWaysById(unsigned threads);

  // The end of the run: every table and both pools are left to the regions
  // that hold them until the process ends (mmapKeepUntilExit), instead of
  // being destroyed element by element on one thread; the store is left
  // empty. Elements still referred to stay valid; only once no other
  // thread uses the store.
  void keepUntilExit();

  // "Stored N nodes, W ways, R relations" and the two pool lines.
  void printSizes();

  std::size_t nodeCount();
  std::size_t compactNodeCount();
  std::size_t wayCount();
  std::size_t relationCount();

  // A compact table of 2^34 positions is 128 GiB: any id beyond that comes
  // from input that was not renumbered.
  static constexpr NodeId kMaxCompactNodeId = NodeId(1) << 34;
  // Ids below this are always taken (a table of 128 MiB at most), however
  // few nodes are written yet: it covers the blocks decoded at the same time
  // ahead of the nodes written so far (8000 nodes a block, as writers make
  // them, on two thousand threads).
  static constexpr NodeId kCompactIdHeadroom = NodeId(1) << 24;

 private:
  template <typename Geometry, typename NodeIdIterator>
  void appendNodePoints(Geometry &out, NodeIdIterator first, NodeIdIterator last) const {
    for (; first != last; ++first) {
      LatpLon position;
      if (!tryNodeAt(*first, position)) continue;
      out.push_back(GeoPoint(position.lon / kStoredPointScale, position.latp / kStoredPointScale));
    }
  }
  bool tryNodeAt(NodeId id, LatpLon &position) const;
  const WayNodeIds &findWayNodeIds(WayId id) const;
  bool tryFindNodeSorted(NodeId id, LatpLon &position) const;
  bool tryCompactNodeAt(NodeId id, LatpLon &position) const;

  std::mutex nodeMutex_;
  std::shared_ptr<NodeTable> nodes_;
  // Sampled ids of the sorted table; empty until the sort (and again after
  // any change), when lookups search the whole table.
  std::vector<NodeId> nodeIdSamples_;
  // Set by an append, cleared by the sort: sorted lookups check it.
  std::atomic<bool> nodesAppendedSinceSort_{false};
  std::mutex compactNodeMutex_;
  std::shared_ptr<CompactNodeTable> compactNodes_;
  // Nodes written into the compact table since it was last emptied.
  uint64_t compactNodesWritten_ = 0;

 public:
  // Set by main from the command line before reading.
  bool compact = false;

 private:
  std::mutex wayMutex_;
  std::shared_ptr<WayTable> ways_;
  std::vector<WayId> wayIdSamples_;
  std::atomic<bool> waysReadOnly_{false};
  std::mutex relationMutex_;
  std::shared_ptr<RelationTable> relations_;

 public:
  GeometryPool generatedPool;  // the script's geometries
  GeometryPool shapePool;      // shapefile geometries
};
