#pragma once
// Simplification that keeps a polygon's topology: a vertex is removed only
// when the shortcut that replaces it stays within the tolerance and meets no
// other part of its ring or of the polygon's other rings, so rings never come
// to cross one another. Also the snapping of polygons onto a tile's grid.

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/geometry/index/rtree.hpp>

#include "core/coordinates.h"
#include "core/geometry.h"

namespace detail {
// Segments are identified by the ring index of their start point, so that a
// segment is removed exactly, without a geometric equality test.
using IndexedRingSegment = std::pair<GeoSegment, std::size_t>;
struct SameSegmentStart {
  bool operator()(const IndexedRingSegment &a, const IndexedRingSegment &b) const { return a.second == b.second; }
};
}  // namespace detail

// The segments of one or more rings; queries count the stored segments that
// intersect (or touch) a given segment.
using SegmentIndex = boost::geometry::index::rtree<detail::IndexedRingSegment, boost::geometry::index::linear<16>,
                                                   boost::geometry::index::indexable<detail::IndexedRingSegment>,
                                                   detail::SameSegmentStart>;

// The segment from point i to point i + 1 of ring.
inline GeoSegment segmentAt(const GeoRing &ring, std::size_t i) { return GeoSegment(ring[i], ring[i + 1]); }

// An index of every segment of the rings [first, last).
SegmentIndex segmentIndexOf(const GeoRing *first, const GeoRing *last);

// Moves every vertex to the north-west corner of its pixel on the tile's
// 4096 grid, removes the spikes that makes, drops the rings that the grid
// leaves without area or turns over, cuts a polygon that the grid makes
// cross or touch itself into valid parts, and merges polygons that come to
// touch.
GeoMultiPolygon snapToTileGrid(const TileBounds &bounds, const GeoMultiPolygon &multipolygon);

// Moves each vertex of polygon, in degrees, to the grid-plane corner of its
// pixel (core/tile_grid.h) and removes the spikes that makes: the polygon
// as MergingMultiPolygon::addOnGridCorners takes it.
void snapOntoGridPlane(const TileBounds &bounds, GeoPolygon &polygon);

// The same in the tile's grid plane (core/tile_grid.h), where each snapped
// vertex is a pair of exact integers: the form the tile encoder works in, so
// that it writes exactly the cells that snapping chose.
GeoMultiPolygon snapToGridPlane(const TileBounds &bounds, const GeoMultiPolygon &multipolygon);

// The polygon simplified with tolerance (degrees, > 0); empty (no outer
// points) when its outer ring becomes too small.
GeoPolygon simplifyPolygonKeepingTopology(const GeoPolygon &polygon, double tolerance);

// The kept points of ring, simplified against its own segments and those of
// others (which may be empty).
GeoRing simplifyRingKeepingTopology(const GeoRing &ring, double tolerance, const SegmentIndex &others);

// Appends ring to rings and merges it with each earlier ring it touches
// whose union with it is a single ring.
void addRingMerging(std::vector<GeoRing> &rings, const GeoRing &ring);
