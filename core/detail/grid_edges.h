#pragma once
// Edges on the tile grid, and the polygons whose boundary a set of them
// is: the shared last step of joining polygons by their edges.

#include <cstdint>
#include <vector>

#include "core/grid_validity.h"

namespace detail {

// Cross products of grid vectors: differences of two 32-bit values need 33
// bits, their products 66.
__extension__ typedef __int128 Wide;

struct GridEdge {
  TilePoint from, to;
};

inline bool pointLess(TilePoint a, TilePoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Twice the signed area of the triangle a, b, p: positive when p lies left
// of a to b.
inline Wide orientation(TilePoint a, TilePoint b, TilePoint p) {
  return Wide(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
}

// The valid multipolygon whose boundary edges are, each with the interior
// on its left (result is cleared first). False when the edges bound no
// valid multipolygon: they do not close into rings one way, or the rings
// cross, nest wrongly or leave an interior in pieces.
bool polygonsOfBoundary(std::vector<GridEdge> &edges, TileMultiPolygon &result);

}  // namespace detail
