#pragma once
// What a run keeps of its OpenStreetMap input (node positions, the node ids
// of ways, the way ids of multipolygon relations) and the pools of stored
// geometries that output objects point to.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "store/element_records.h"
#include "store/geometry_pool.h"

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
  // Under the way mutex; the reference holds until the table is sorted or
  // emptied. Throws std::out_of_range "Could not find way with id <id>".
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

  // Each under its table's mutex; the batch's records are moved in, in batch
  // order, leaving it with empty records.
  void appendNodes(std::vector<NodeRecord> &batch);
  void appendWays(std::vector<WayRecord> &batch);
  void appendRelations(std::vector<RelationRecord> &batch);
  // Compact mode: entry [id] = position, growing the table to id + 1 first.
  // Ids from kMaxCompactNodeId on are refused with a StoreError.
  void writeCompactNodes(const std::vector<NodeRecord> &batch);

  // Empties the node, compact-node, way and relation tables, in this order,
  // each under its own mutex. The geometry pools keep their contents.
  void emptyTables();

  // Parallel sorts by unsigned id on `threads` threads; each prints its line.
  void orderNodesById(unsigned threads);
  void orderWaysById(unsigned threads);

  // "Stored N nodes, W ways, R relations" and the two pool lines.
  void printSizes();

  std::size_t nodeCount();
  std::size_t compactNodeCount();
  std::size_t wayCount();
  std::size_t relationCount();

  // A compact table of 2^34 positions is 128 GiB: any id beyond that comes
  // from input that was not renumbered.
  static constexpr NodeId kMaxCompactNodeId = NodeId(1) << 34;

 private:
  template <typename Geometry, typename NodeIdIterator>
  void appendNodePoints(Geometry &out, NodeIdIterator first, NodeIdIterator last) const {
    for (; first != last; ++first) {
      LatpLon position;
      if (!tryNodeAt(*first, position)) continue;
      out.push_back(GeoPoint(position.lon / 10000000.0, position.latp / 10000000.0));
    }
  }
  bool tryNodeAt(NodeId id, LatpLon &position) const;
  bool tryFindNodeSorted(NodeId id, LatpLon &position) const;
  bool tryCompactNodeAt(NodeId id, LatpLon &position) const;

  std::mutex nodeMutex_;
  std::shared_ptr<NodeTable> nodes_;
  std::mutex compactNodeMutex_;
  std::shared_ptr<CompactNodeTable> compactNodes_;

 public:
  // Set by main from the command line before reading.
  bool compact = false;

 private:
  std::mutex wayMutex_;
  std::shared_ptr<WayTable> ways_;
  std::mutex relationMutex_;
  std::shared_ptr<RelationTable> relations_;

 public:
  GeometryPool generatedPool;  // the script's geometries
  GeometryPool shapePool;      // shapefile geometries
};
