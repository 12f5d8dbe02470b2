// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/topology_simplify.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <utility>

#include "core/detail/merge_touching.h"
#include "core/detail/segment_box.h"
#include "core/polygon_repair.h"
#include "core/tile_grid.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// A ring whose simplified perimeter is not above this many tolerances is
// too small to keep.
constexpr double kMinimumPerimeterInTolerances = 3.0;

double distanceToSegment(const GeoPoint &p, const GeoPoint &a, const GeoPoint &c) {
  const double vx = c.x() - a.x(), vy = c.y() - a.y();
  const double wx = p.x() - a.x(), wy = p.y() - a.y();
  const double along = wx * vx + wy * vy;
  const double lengthSquared = vx * vx + vy * vy;
  double dx, dy;
  if (along <= 0.0) {
    dx = wx, dy = wy;
  } else if (along >= lengthSquared) {
    dx = p.x() - c.x(), dy = p.y() - c.y();
  } else {
    const double f = along / lengthSquared;
    dx = p.x() - (a.x() + f * vx), dy = p.y() - (a.y() + f * vy);
  }
  return std::sqrt(dx * dx + dy * dy);
}

double ringPerimeter(const GeoRing &ring) {
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    sum += std::hypot(ring[k + 1].x() - ring[k].x(), ring[k + 1].y() - ring[k].y());
  }
  return sum;
}

bool bigEnough(const GeoRing &ring, double tolerance) {
  return ring.size() >= 4 && ringPerimeter(ring) > kMinimumPerimeterInTolerances * tolerance;
}

// The number of segments of index that meet shortcut, counted no further
// than limit: only whether it equals the expected count matters. Candidates
// come by a grown box and are decided by the exact segment test.
std::size_t countMeeting(const SegmentIndex &index, const GeoSegment &shortcut, std::size_t limit) {
  std::size_t count = 0;
  for (auto it = index.qbegin(bgi::intersects(detail::grownSegmentBox(shortcut))); it != index.qend() && count < limit;
       ++it) {
    if (bg::intersects(it->first, shortcut)) ++count;
  }
  return count;
}

double cross(const GeoPoint &from, const GeoPoint &to, const GeoPoint &p) {
  return (to.x() - from.x()) * (p.y() - from.y()) - (to.y() - from.y()) * (p.x() - from.x());
}

// Whether p lies in the triangle a, b, c or on its sides.
bool inTriangle(const GeoPoint &p, const GeoPoint &a, const GeoPoint &b, const GeoPoint &c) {
  const double s1 = cross(a, b, p), s2 = cross(b, c, p), s3 = cross(c, a, p);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// Whether a ring of others lies in the triangle that removing b would cut
// away. Such a ring meets none of the triangle's sides, so the count of
// meeting segments misses it; the start of any one of its segments lies in
// the triangle.
bool otherRingInTriangle(const SegmentIndex &others, const GeoPoint &a, const GeoPoint &b, const GeoPoint &c) {
  GeoBox box(a, a);
  bg::expand(box, b);
  bg::expand(box, c);
  for (auto it = others.qbegin(bgi::intersects(detail::grownBox(box))); it != others.qend(); ++it) {
    if (inTriangle(it->first.first, a, b, c)) return true;
  }
  return false;
}

bool liesOnBox(const GeoPoint &p, const GeoBox &box) {
  return p.x() == box.min_corner().x() || p.x() == box.max_corner().x() || p.y() == box.min_corner().y() ||
         p.y() == box.max_corner().y();
}

// Spikes are removed on the exact integers, where collinearity is exact.
void snapRing(const TileBounds &bounds, GeoRing &ring) {
  for (GeoPoint &p : ring) p = gridPlanePoint(tileGridX(bounds, p.x()), tileGridY(bounds, p.y()));
  if (ring.size() >= 3) bg::remove_spikes(ring);
}

}  // namespace

SegmentIndex segmentIndexOf(const GeoRing *first, const GeoRing *last) {
  std::vector<detail::IndexedRingSegment> segments;
  for (const GeoRing *ring = first; ring != last; ++ring) {
    for (std::size_t i = 0; i + 1 < ring->size(); ++i) segments.emplace_back(segmentAt(*ring, i), i);
  }
  return SegmentIndex(segments);  // packed: the tree's shape changes no count
}

GeoRing simplifyRingKeepingTopology(const GeoRing &ring, double tolerance, const SegmentIndex &others) {
  const std::size_t n = ring.size();
  if (n < 3) return ring;
  std::deque<std::size_t> kept(n);
  std::iota(kept.begin(), kept.end(), std::size_t(0));
  SegmentIndex own = segmentIndexOf(&ring, &ring + 1);
  const GeoBox extent = bg::return_envelope<GeoBox>(ring);

  // One pass from the end towards the start: positions before D are never
  // shifted by a removal at D + 1.
  for (std::size_t D = n - 2; D-- > 0;) {
    const std::size_t a = kept[D], b = kept[D + 1], c = kept[D + 2];
    if (liesOnBox(ring[b], extent)) continue;
    double farthest = 0.0;
    for (std::size_t k = a + 1; k < c; ++k) farthest = std::max(farthest, distanceToSegment(ring[k], ring[a], ring[c]));
    if (!(farthest < tolerance)) continue;

    // The shortcut always meets the segments before a, a-b, b-c and after c;
    // any other meeting, in this ring or another, keeps b.
    const GeoSegment shortcut(ring[a], ring[c]);
    const std::size_t expected = std::min<std::size_t>(kept.size() - 1, 4);
    std::size_t count = countMeeting(own, shortcut, expected + 1);
    if (count <= expected && !others.empty()) count += countMeeting(others, shortcut, expected + 1 - count);
    if (count != expected) continue;
    if (!others.empty() && otherRingInTriangle(others, ring[a], ring[b], ring[c])) continue;

    kept.erase(kept.begin() + std::ptrdiff_t(D + 1));
    own.remove(detail::IndexedRingSegment(GeoSegment(ring[a], ring[b]), a));
    own.remove(detail::IndexedRingSegment(GeoSegment(ring[b], ring[c]), b));
    own.insert(detail::IndexedRingSegment(shortcut, a));
  }

  GeoRing result;
  result.reserve(kept.size());
  for (std::size_t k : kept) result.push_back(ring[k]);
  return result;
}

void addRingMerging(std::vector<GeoRing> &rings, const GeoRing &ring) {
  rings.push_back(ring);
  detail::mergeTouchingIntoLast<std::vector<GeoRing>>(rings);
}

GeoPolygon simplifyPolygonKeepingTopology(const GeoPolygon &polygon, double tolerance) {
  // Holes are simplified against the unsimplified outer ring, the outer ring
  // against the final holes. The outer ring's index is only built when
  // there are holes to query it.
  std::vector<GeoRing> holes;
  if (!polygon.inners().empty()) {
    const SegmentIndex outerIndex = segmentIndexOf(&polygon.outer(), &polygon.outer() + 1);
    for (const GeoRing &inner : polygon.inners()) {
      GeoRing simplified = simplifyRingKeepingTopology(inner, tolerance, outerIndex);
      std::reverse(simplified.begin(), simplified.end());  // clockwise, as a ring of its own
      if (bigEnough(simplified, tolerance)) addRingMerging(holes, simplified);
    }
  }
  for (GeoRing &hole : holes) std::reverse(hole.begin(), hole.end());  // back to counter-clockwise
  const SegmentIndex holeIndex = segmentIndexOf(holes.data(), holes.data() + holes.size());
  GeoRing outer = simplifyRingKeepingTopology(polygon.outer(), tolerance, holeIndex);

  GeoPolygon result;
  if (!bigEnough(outer, tolerance)) return result;
  result.outer() = std::move(outer);
  result.inners().assign(std::make_move_iterator(holes.begin()), std::make_move_iterator(holes.end()));
  return result;
}

void snapOntoGridPlane(const TileBounds &bounds, GeoPolygon &polygon) {
  snapRing(bounds, polygon.outer());
  for (GeoRing &inner : polygon.inners()) snapRing(bounds, inner);
}

GeoMultiPolygon snapToGridPlane(const TileBounds &bounds, const GeoMultiPolygon &multipolygon) {
  MergingMultiPolygon result;
  for (const GeoPolygon &source : multipolygon) {
    GeoPolygon polygon = source;
    snapOntoGridPlane(bounds, polygon);
    result.addOnGridCorners(std::move(polygon));
  }
  return result.take();
}

GeoMultiPolygon snapToTileGrid(const TileBounds &bounds, const GeoMultiPolygon &multipolygon) {
  GeoMultiPolygon result = snapToGridPlane(bounds, multipolygon);
  bg::for_each_point(result, [&](GeoPoint &p) { p = degreesOfGridPlanePoint(bounds, p); });
  return result;
}
