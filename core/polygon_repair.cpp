// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/polygon_repair.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include <boost/geometry/index/rtree.hpp>

#include "core/detail/merge_touching.h"
#include "core/detail/segment_box.h"
#include "core/edge_dissolve.h"
#include "core/grid_union.h"
#include "core/grid_validity.h"
#include "core/usable_coordinates.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using IndexedSegment = std::pair<GeoSegment, std::size_t>;
using SegmentTree = bgi::rtree<IndexedSegment, bgi::linear<16>>;

bool pointsEqual(const GeoPoint &a, const GeoPoint &b) {
  return coordinatesEqual(a.x(), b.x()) && coordinatesEqual(a.y(), b.y());
}

double squaredDistance(const GeoPoint &a, const GeoPoint &b) {
  const double dx = a.x() - b.x(), dy = a.y() - b.y();
  return dx * dx + dy * dy;
}

bool isFinitePoint(const GeoPoint &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// Exact point identity as a hash key; +0.0 is added so that -0.0 and 0.0,
// which compare equal, also hash alike.
struct ExactPointHash {
  std::size_t operator()(const std::pair<double, double> &p) const {
    const std::size_t hx = std::hash<double>()(p.first + 0.0);
    return hx ^ (std::hash<double>()(p.second + 0.0) + 0x9e3779b97f4a7c15ULL + (hx << 6) + (hx >> 2));
  }
};

// The squared fraction of the way from a to b at which q lies; not finite for
// a segment of zero length, which therefore never records a crossing.
double squaredFractionAlong(const GeoPoint &q, const GeoPoint &a, const GeoPoint &b) {
  return squaredDistance(q, a) / squaredDistance(b, a);
}

// One walk of the split ring from the crossing at start, appending the
// loops it closes to loops (those of more than minimumArea). Where the walk
// comes back to a point it passed before other than where it began (the
// ring touches itself there, as rings snapped to a grid often do), the part
// walked since then is a loop of its own: it is cut off and the walk goes
// on from that point, so what was walked before it is not lost. The walk
// ends when it closes at its start. A walk that does not close within its
// step bound keeps nothing of its unclosed rest.
void walkLoops(RingCrossings &crossings, RingNodeMap::const_iterator start, double minimumArea,
               std::vector<GeoRing> &loops) {
  RingNodeMap &nodes = crossings.ringNodes;
  GeoRing walked;
  std::unordered_map<std::pair<double, double>, std::size_t, ExactPointHash> firstIndexOf;
  const auto keep = [&](GeoRing loop) {
    if (std::fabs(signedRingArea(loop)) > minimumArea) loops.push_back(std::move(loop));
  };
  // Every node is visited at most once before the walk must repeat a point,
  // so a walk that runs past twice the node count is caught in a cycle that
  // never closes (a degenerate ring); it is abandoned rather than followed.
  const std::size_t stepLimit = 2 * nodes.size() + 2;
  auto current = start;
  for (std::size_t step = 0; step < stepLimit; ++step) {
    const RingNodeKey key = current->first;
    const RingNode &node = current->second;
    crossings.unvisitedCrossings.erase(key);
    if (walked.empty() || squaredDistance(walked.back(), node.point) != 0.0) {
      walked.push_back(node.point);
      const auto found = firstIndexOf.emplace(std::make_pair(node.point.x(), node.point.y()), walked.size() - 1);
      if (!found.second) {
        const std::size_t closingIndex = found.first->second;
        if (closingIndex == 0) {
          keep(std::move(walked));
          return;
        }
        GeoRing loop(walked.begin() + std::ptrdiff_t(closingIndex), walked.end());
        for (std::size_t k = closingIndex + 1; k + 1 < walked.size(); ++k)
          firstIndexOf.erase(std::make_pair(walked[k].x(), walked[k].y()));
        walked.resize(closingIndex + 1);
        keep(std::move(loop));
      }
    }
    if (key.isJump) {
      current = nodes.find(node.partner);
      if (current == nodes.end()) return;
    } else if (++current == nodes.end()) {
      current = nodes.begin();
    }
  }
}

}  // namespace

double signedRingArea(const GeoRing &ring) {
  const std::size_t n = ring.size();
  if (n < 4) return 0.0;
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    sum += (ring[k].y() - ring[k + 1].y()) * (ring[k + 1].x() + ring[k].x());
  }
  return 0.5 * sum;
}

bool coordinatesEqual(double a, double b) {
  if (a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) <= scale * std::numeric_limits<double>::epsilon();
}

void recordCrossing(const GeoRing &ring, std::size_t i, std::size_t j, RingCrossings &crossings) {
  const GeoSegment segmentI(ring[i], ring[i + 1]);
  const GeoSegment segmentJ(ring[j], ring[j + 1]);
  // Every segment meets its neighbours, so this runs at least once per
  // segment; one buffer per thread saves an allocation each time.
  static thread_local std::vector<GeoPoint> points;
  points.clear();
  bg::intersection(segmentI, segmentJ, points);
  for (const GeoPoint &q : points) {
    const double fi = squaredFractionAlong(q, ring[i], ring[i + 1]);
    const double fj = squaredFractionAlong(q, ring[j], ring[j + 1]);
    // A point at the end of either segment is not a crossing: that excludes
    // the vertex shared by neighbouring segments and the closing point.
    if (!(fi < 1.0 && fj < 1.0)) continue;
    const RingNodeKey jumpFromI{i, fi, j, true}, landOnJ{j, fj, i, false};
    const RingNodeKey jumpFromJ{j, fj, i, true}, landOnI{i, fi, j, false};
    RingNodeMap &nodes = crossings.ringNodes;
    nodes.emplace(jumpFromI, RingNode{q, landOnJ});
    nodes.emplace(landOnJ, RingNode{q, RingNodeKey{}});
    nodes.emplace(jumpFromJ, RingNode{q, landOnI});
    nodes.emplace(landOnI, RingNode{q, RingNodeKey{}});
    crossings.unvisitedCrossings.insert(landOnJ);
    crossings.unvisitedCrossings.insert(landOnI);
  }
}

void findRingCrossings(const GeoRing &ring, RingCrossings &crossings) {
  const std::size_t n = ring.size();
  if (n == 0) return;
  auto insertVertex = [&](std::size_t k) {
    crossings.ringNodes.emplace(RingNodeKey{k, 0.0, k, false}, RingNode{ring[k], RingNodeKey{}});
  };
  insertVertex(n - 1);
  // Segments are indexed from the end while they are queried, so each pair
  // is examined once (i < j) and no segment is tested against itself.
  SegmentTree index;
  for (std::size_t i = n - 1; i-- > 0;) {
    insertVertex(i);
    const GeoSegment segment(ring[i], ring[i + 1]);
    // Candidates by a grown box, decided by recordCrossing's exact test.
    for (auto it = index.qbegin(bgi::intersects(detail::grownSegmentBox(segment))); it != index.qend(); ++it) {
      recordCrossing(ring, i, it->second, crossings);
    }
    index.insert(IndexedSegment(segment, i));
  }
}

std::vector<GeoRing> splitRingAtCrossings(RingCrossings &crossings, double minimumArea) {
  std::vector<GeoRing> loops;
  while (!crossings.unvisitedCrossings.empty()) {
    const RingNodeKey startKey = *crossings.unvisitedCrossings.begin();
    const auto start = crossings.ringNodes.find(startKey);
    if (start == crossings.ringNodes.end()) {
      crossings.unvisitedCrossings.erase(crossings.unvisitedCrossings.begin());
      continue;
    }
    // The walk removes its start key, so this loop always ends.
    walkLoops(crossings, start, minimumArea, loops);
  }
  return loops;
}

std::vector<GeoRing> dissolveRing(const GeoRing &ring, double minimumArea) {
  if (ring.size() < 3) return {};
  GeoRing copy;
  copy.reserve(ring.size() + 1);
  std::copy_if(ring.begin(), ring.end(), std::back_inserter(copy), isFinitePoint);
  if (!copy.empty() && !pointsEqual(copy.front(), copy.back())) copy.push_back(copy.front());
  if (copy.size() >= 4 && signedRingArea(copy) < 0.0) std::reverse(copy.begin(), copy.end());

  RingCrossings crossings;
  findRingCrossings(copy, crossings);
  if (crossings.unvisitedCrossings.empty()) {
    if (std::fabs(signedRingArea(copy)) > minimumArea) return {std::move(copy)};
    return {};
  }
  return splitRingAtCrossings(crossings, minimumArea);
}

namespace {

// Non-finite points are dropped from each ring; a finite coordinate too
// large for the overlay cannot be dropped without changing the shape, so it
// fails the polygon before any of the library's operations sees it.
void refuseHugeCoordinates(const GeoRing &ring) {
  for (const GeoPoint &p : ring) {
    for (const double v : {p.x(), p.y()}) {
      if (std::isfinite(v) && unusableCoordinateReason(v)) throw UnusableCoordinateError(unusableCoordinateReason(v));
    }
  }
}

}  // namespace

void repairPolygon(const GeoPolygon &polygon, GeoMultiPolygon &output, double minimumArea) {
  refuseHugeCoordinates(polygon.outer());
  for (const GeoRing &inner : polygon.inners()) refuseHugeCoordinates(inner);
  MergingMultiPolygon filled, holes;
  for (GeoRing &loop : dissolveRing(polygon.outer(), minimumArea)) {
    GeoPolygon part;
    if (signedRingArea(loop) > 0.0) {
      part.outer() = std::move(loop);
      filled.add(std::move(part));
    } else {
      std::reverse(loop.begin(), loop.end());
      part.outer() = std::move(loop);
      holes.add(std::move(part));
    }
  }
  for (const GeoRing &inner : polygon.inners()) {
    GeoPolygon asOuter;
    asOuter.outer() = inner;
    GeoMultiPolygon repairedHole;
    repairPolygon(asOuter, repairedHole, minimumArea);
    for (GeoPolygon &hole : repairedHole) holes.add(std::move(hole));
  }
  GeoMultiPolygon difference;
  bg::difference(filled.take(), holes.take(), difference);
  output.insert(output.end(), std::make_move_iterator(difference.begin()), std::make_move_iterator(difference.end()));
}

void addPolygonMerging(GeoMultiPolygon &multipolygon, const GeoPolygon &polygon) {
  multipolygon.push_back(polygon);
  detail::mergeTouchingIntoLast<GeoMultiPolygon>(multipolygon);
}

namespace {

GeoMultiPolygon leafOf(GeoPolygon &&polygon) {
  GeoMultiPolygon leaf;
  leaf.push_back(std::move(polygon));
  return leaf;
}

}  // namespace

void MergingMultiPolygon::add(GeoPolygon polygon) { polygons_.push_back(std::move(polygon)); }

void MergingMultiPolygon::addOnGridCorners(GeoPolygon polygon) {
  const std::size_t call = onGridCalls_++;
  if (!appendOnTileGrid(polygon, gridPlaneCell, path_, written_)) return;  // the exterior has no area left
  const bool ringsDropped = written_.back().holes.size() != polygon.inners().size();
  onGrid_.push_back(ringsDropped ? std::move(gridPlaneOf(TileMultiPolygon{written_.back()}).front())
                                 : std::move(polygon));
  calls_.push_back(call);
}

GeoMultiPolygon MergingMultiPolygon::take(const PolygonCascade::LeafFailure &onFailure) {
  GeoMultiPolygon result;
  if (polygons_.empty() && onGrid_.size() == 1) {
    result.push_back(std::move(onGrid_.front()));  // nothing to join it with
  } else if (polygons_.empty()) {
    result = joinedOnGrid(onFailure);
  } else {
    // Polygons added in degrees are linked by box to every other.
    for (GeoPolygon &polygon : onGrid_) polygons_.push_back(std::move(polygon));
    for (GeoPolygon &polygon : polygons_) cascade_.add(leafOf(std::move(polygon)));
    result = cascade_.take();
  }
  polygons_.clear();
  onGrid_.clear();
  written_.clear();
  calls_.clear();
  onGridCalls_ = 0;
  return result;
}

namespace {

// The polygons that share a point with another, in groups joined through
// such pairs, each group in the order of its first member; a polygon that
// meets none is a group of its own.
std::vector<std::vector<std::size_t>> groupsThatMeet(std::size_t count,
                                                     const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
  std::vector<std::size_t> parent(count);
  std::iota(parent.begin(), parent.end(), std::size_t(0));
  const auto root = [&](std::size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  for (const auto &[a, b] : pairs) parent[root(a)] = root(b);
  constexpr std::size_t kNone = std::size_t(-1);
  std::vector<std::size_t> groupOfRoot(count, kNone);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t &group = groupOfRoot[root(k)];
    if (group == kNone) {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(k);
  }
  return groups;
}

}  // namespace

// Each group of polygons that meet is joined on the grid where it can be;
// the others go to the overlay, linked where they meet.
GeoMultiPolygon MergingMultiPolygon::joinedOnGrid(const PolygonCascade::LeafFailure &onFailure) {
  const std::vector<std::pair<uint32_t, uint32_t>> pairs = polygonsThatMeet(written_);
  GeoMultiPolygon result;
  std::vector<std::size_t> leafOfPolygon(onGrid_.size(), kNotInCascade);
  std::vector<bool> linkedByBox;
  leafCall_.clear();
  for (const std::vector<std::size_t> &group : groupsThatMeet(onGrid_.size(), pairs)) {
    if (group.size() == 1) {
      result.push_back(std::move(onGrid_[group.front()]));
    } else {
      joinGroup(group, result, leafOfPolygon, linkedByBox);
    }
  }
  if (cascade_.size() == 0) return result;
  PolygonCascade::LeafLinks links;
  for (const auto &[a, b] : pairs) {
    if (leafOfPolygon[a] != kNotInCascade && leafOfPolygon[b] != kNotInCascade)
      links.emplace_back(leafOfPolygon[a], leafOfPolygon[b]);
  }
  const PolygonCascade::LeafFailure leafFailure = [&](std::size_t leaf) { return onFailure(leafCall_[leaf]); };
  GeoMultiPolygon joined = cascade_.takeLinked(links, linkedByBox, onFailure ? leafFailure : nullptr);
  for (GeoPolygon &polygon : joined) result.push_back(std::move(polygon));
  return result;
}

// A group of polygons that meet, joined on the grid where that can be
// done: by their edges alone when they only share borders, else with
// their crossings cut; or else by the overlay.
void MergingMultiPolygon::joinGroup(const std::vector<std::size_t> &group, GeoMultiPolygon &result,
                                    std::vector<std::size_t> &leafOfPolygon, std::vector<bool> &linkedByBox) {
  if (dissolveSharedEdges(written_, group, dissolved_) || unionOnGrid(written_, group, dissolved_)) {
    for (GeoPolygon &polygon : gridPlaneOf(dissolved_)) result.push_back(std::move(polygon));
  } else {
    addToCascade(group, leafOfPolygon, linkedByBox);
  }
}

// The polygons of a group as leaves of the cascade, linked where they
// meet. One that is not valid is cut into valid parts, which are linked
// wherever their boxes meet (their crossing points lie off the grid) and
// stay out of leafOfPolygon.
void MergingMultiPolygon::addToCascade(const std::vector<std::size_t> &group, std::vector<std::size_t> &leafOfPolygon,
                                       std::vector<bool> &linkedByBox) {
  for (std::size_t k : group) {
    if (!isValidOnGrid(TileMultiPolygon{written_[k]})) {
      GeoMultiPolygon parts;
      repairPolygon(onGrid_[k], parts, kMinimumRepairedArea);
      for (GeoPolygon &part : parts) {
        cascade_.add(leafOf(std::move(part)));
        linkedByBox.push_back(true);
        leafCall_.push_back(calls_[k]);
      }
      continue;
    }
    leafOfPolygon[k] = cascade_.size();
    cascade_.add(leafOf(std::move(onGrid_[k])));
    linkedByBox.push_back(false);
    leafCall_.push_back(calls_[k]);
  }
}
