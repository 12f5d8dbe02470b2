#pragma once
// Repair of invalid polygons: rings are cut into simple loops at their
// self-crossings, loops are sorted by turning direction into filled parts and
// holes, and the holes are subtracted from the filled parts. Loops of no more
// than a minimum area are dropped, which removes slivers and spikes.

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/grid_validity.h"
#include "core/polygon_cascade.h"

// Signed area of a closed ring by the surveyor's formula; positive for a
// clockwise ring (y northward), 0 for a ring of fewer than 4 points.
double signedRingArea(const GeoRing &ring);

// Equality of two doubles within the geometry library's relative epsilon.
bool coordinatesEqual(double a, double b);

// A node of a ring being split: a vertex, a jump from one segment onto the
// other at a crossing, or the landing of such a jump.
struct RingNodeKey {
  uint64_t segment = 0;       // segment index (or vertex index)
  double position = 0.0;      // squared fraction of the way along the segment
  uint64_t otherSegment = 0;  // the crossing segment (or the vertex index)
  bool isJump = false;
};

// The order decides which branch the walk takes where several crossings
// coincide, so it is part of the algorithm: segment, position, the other
// segment DESCENDING, jumps before landings.
struct RingNodeKeyLess {
  bool operator()(const RingNodeKey &a, const RingNodeKey &b) const {
    if (a.segment != b.segment) return a.segment < b.segment;
    if (a.position != b.position) return a.position < b.position;
    if (a.otherSegment != b.otherSegment) return a.otherSegment > b.otherSegment;
    return a.isJump && !b.isJump;
  }
};

struct RingNode {
  GeoPoint point;
  RingNodeKey partner;  // read only for jump nodes
};

using RingNodeMap = std::map<RingNodeKey, RingNode, RingNodeKeyLess>;
using RingCrossingSet = std::set<RingNodeKey, RingNodeKeyLess>;

// What findRingCrossings builds for one ring and splitRingAtCrossings walks.
struct RingCrossings {
  RingNodeMap ringNodes;
  RingCrossingSet unvisitedCrossings;
};

// The minimum area that repairing an object's polygon in degrees keeps: pieces
// at or below it (square degrees) are slivers and are dropped.
constexpr double kRepairMinimumArea = 1e-12;

// Loops smaller than this (in square pixels) that the repair of a polygon
// snapped to a tile's grid cuts off are dropped: nothing of them could be
// seen, and they would collapse when written.
constexpr double kMinimumRepairedArea = 1.0 / 32.0;

// Appends the repaired form of polygon to output (what output held is kept).
// Overlay failures of the geometry library reach the caller, and so does an
// UnusableCoordinateError for a finite coordinate too large for the overlay
// (non-finite points are dropped).
void repairPolygon(const GeoPolygon &polygon, GeoMultiPolygon &output, double minimumArea);

// The simple loops of a ring, of either orientation, each of area above
// minimumArea.
std::vector<GeoRing> dissolveRing(const GeoRing &ring, double minimumArea);

// Fills crossings with the vertex nodes of the closed ring and the nodes of
// every point where two of its segments cross.
void findRingCrossings(const GeoRing &ring, RingCrossings &crossings);

// Records the crossing points of segments i and j of ring (i < j).
void recordCrossing(const GeoRing &ring, std::size_t i, std::size_t j, RingCrossings &crossings);

// Walks the ring from each unvisited crossing until the walk closes a loop;
// consumes unvisitedCrossings.
std::vector<GeoRing> splitRingAtCrossings(RingCrossings &crossings, double minimumArea);

// Appends polygon to multipolygon and merges it with each earlier member it
// touches whose union with it is a single polygon; the merged polygon ends
// up last, the other members keep their order.
void addPolygonMerging(GeoMultiPolygon &multipolygon, const GeoPolygon &polygon);

// The same joining for a caller that adds many polygons in turn, done once
// they are all in: members that overlap or share an edge end up as one
// polygon, at the cost of the members that meet rather than of merging
// each new polygon into the growing result. The covered area is that of
// merging each as it comes.
class MergingMultiPolygon {
 public:
  // polygon must be valid: the overlay that joins members may lose area of
  // an invalid one.
  void add(GeoPolygon polygon);

  // A polygon of the grid plane whose points lie on grid corners, which the
  // grid may have made invalid. The rings the grid has collapsed or turned
  // over are dropped. Such polygons are joined only with those they meet
  // (their rings meet, or one lies inside the other), found exactly on the
  // integers. Those that meet only along shared edges and at corners are
  // joined by their edges alone (core/edge_dissolve.h), those that overlap
  // with their crossings cut on the grid (core/grid_union.h); what neither
  // settles goes to the library's overlay, where one that is not valid is
  // first cut into valid parts at its crossings (pieces of at most
  // kMinimumRepairedArea dropped). One that meets no other stays as it is.
  void addOnGridCorners(GeoPolygon polygon);

  // A failure of the geometry library reaches the caller, unless onFailure
  // leaves out the polygon it failed on, numbered by its call of
  // addOnGridCorners from 0.
  GeoMultiPolygon take(const PolygonCascade::LeafFailure &onFailure = nullptr);

 private:
  GeoMultiPolygon joinedOnGrid(const PolygonCascade::LeafFailure &onFailure);
  void joinGroup(const std::vector<std::size_t> &group, GeoMultiPolygon &result,
                 std::vector<std::size_t> &leafOfPolygon, std::vector<bool> &linkedByBox);
  void addToCascade(const std::vector<std::size_t> &group, std::vector<std::size_t> &leafOfPolygon,
                    std::vector<bool> &linkedByBox);

  static constexpr std::size_t kNotInCascade = std::size_t(-1);

  std::vector<GeoPolygon> polygons_;  // added with add()
  std::vector<GeoPolygon> onGrid_;    // added on grid corners, as they will be joined
  TileMultiPolygon written_;          // the same on the grid
  std::vector<std::size_t> calls_;    // the call of addOnGridCorners that added each
  std::size_t onGridCalls_ = 0;
  std::vector<std::size_t> leafCall_;  // the same for each leaf of the cascade
  std::vector<TilePoint> path_;        // scratch for putting rings on the grid
  TileMultiPolygon dissolved_;         // scratch for joining a group
  PolygonCascade cascade_;
};
