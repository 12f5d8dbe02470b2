#pragma once
// Polygons as a tile writes them, on the integer grid, and the test of
// whether a decoder rebuilds them as a valid simple-features multipolygon:
// rings that neither cross nor touch themselves, holes inside their
// exterior ring, and polygons of one feature whose interiors do not meet.
// The test runs on the integers that are written, so nothing between the
// test and the bytes can move a point.

#include <vector>

#include "core/geometry.h"
#include "core/tile_grid.h"

// A ring as written: no point repeats the one before it, and the closing
// point is not repeated (the last point joins the first).
using TileRing = std::vector<TilePoint>;

struct TilePolygon {
  TileRing exterior;            // positive area in tile coordinates (y down)
  std::vector<TileRing> holes;  // negative area
};
using TileMultiPolygon = std::vector<TilePolygon>;

// Whether the multipolygon is valid. Rings are taken to have an area of the
// sign of their role already (the writer drops the others). Most polygons
// have no two segments that meet except neighbours at their shared point;
// that is found by a sweep on the integers, and only the rest (touching
// rings, which can be valid) go to the geometry library's full test, on
// the same integers.
bool isValidOnGrid(const TileMultiPolygon &multipolygon);

// The multipolygon in the grid plane of core/tile_grid.h, rings closed.
GeoMultiPolygon gridPlaneOf(const TileMultiPolygon &multipolygon);
