#pragma once
// Exact arithmetic on tile grid points: orientation tests and orders that
// the validity test and the joining of polygons on the grid share.

#include <cstdint>

#include "core/tile_grid.h"

namespace detail {

// Cross products of grid vectors: differences of two 32-bit values need 33
// bits, their products 66.
__extension__ typedef __int128 Wide;

inline int signOf(Wide v) { return (v > 0) - (v < 0); }

// Twice the signed area of the triangle a, b, p: positive when p lies left
// of a to b.
inline Wide orientation(TilePoint a, TilePoint b, TilePoint p) {
  return Wide(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
}

inline bool pointLess(TilePoint a, TilePoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Whether direction a comes before direction b turning counter-clockwise
// from +x (neither zero). Directions the same way come in no order.
inline bool angleLess(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  const int ha = ay > 0 || (ay == 0 && ax > 0) ? 0 : 1, hb = by > 0 || (by == 0 && bx > 0) ? 0 : 1;
  return ha != hb ? ha < hb : Wide(ax) * by - Wide(ay) * bx > 0;
}

}  // namespace detail
