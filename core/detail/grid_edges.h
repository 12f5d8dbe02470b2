#pragma once
// Edges on the tile grid, and the polygons whose boundary a set of them
// is: the shared last step of joining polygons by their edges.

#include <cstdint>
#include <vector>

#include "core/detail/grid_arithmetic.h"
#include "core/grid_validity.h"

namespace detail {

struct GridEdge {
  TilePoint from, to;
};

// A stretch of border from low to high (low first by pointLess), with how
// many more polygons' edges run along it from low to high than back: the
// change in cover from its right side to its left.
struct Stretch {
  TilePoint low, high;
  int net;
};

inline Stretch stretchOf(TilePoint a, TilePoint b, int weight) {
  return pointLess(a, b) ? Stretch{a, b, weight} : Stretch{b, a, -weight};
}

// Appends each edge of the polygon's rings as a stretch of weight 1.
void appendStretches(const TilePolygon &polygon, std::vector<Stretch> &stretches);

// Stretches that lie on one another become one, their counts summed; those
// across which the cover does not change are dropped.
void mergeStretches(std::vector<Stretch> &stretches);

// The valid multipolygon whose boundary edges are, each with the interior
// on its left (result is cleared first). False when the edges bound no
// valid multipolygon: they do not close into rings one way, or the rings
// cross, nest wrongly or leave an interior in pieces.
bool polygonsOfBoundary(std::vector<GridEdge> &edges, TileMultiPolygon &result);

}  // namespace detail
