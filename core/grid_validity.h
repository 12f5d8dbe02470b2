#pragma once
// Polygons as a tile writes them, on the integer grid, and the test of
// whether a decoder rebuilds them as a valid simple-features multipolygon:
// rings that neither cross nor touch themselves, holes inside their
// exterior ring, and polygons of one feature whose interiors do not meet.
// The test runs on the integers that are written, so nothing between the
// test and the bytes can move a point.

#include <cstdint>
#include <utility>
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

// The box of a ring on the grid.
struct RingBox {
  int32_t minX, maxX, minY, maxY;
  bool within(const RingBox &o) const { return minX >= o.minX && maxX <= o.maxX && minY >= o.minY && maxY <= o.maxY; }
  bool overlaps(const RingBox &o) const { return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY; }
  int64_t area() const { return (int64_t(maxX) - minX) * (int64_t(maxY) - minY); }
};
RingBox boxOf(const TileRing &ring);

// Whether the multipolygon is valid. Rings are taken to have an area of the
// sign of their role already (the writer drops the others). Most polygons
// have no two segments that meet except neighbours at their shared point;
// that is found by a sweep on the integers, and only the rest (touching
// rings, which can be valid) go to the geometry library's full test, on
// the same integers.
bool isValidOnGrid(const TileMultiPolygon &multipolygon);

// The pairs of polygons (by number, lower first, sorted, each pair once)
// that share any point: whose rings meet, at a point or along a stretch,
// or one of which lies in the other's interior.
std::vector<std::pair<uint32_t, uint32_t>> polygonsThatMeet(const TileMultiPolygon &multipolygon);

// Where p lies against ring: 1 inside, -1 outside, 0 on it.
int pointSideOfRing(TilePoint p, const TileRing &ring);

// Where ring lies against other, for rings that do not cross: the side of
// its first point not on other, or 0 when every point is on it.
int ringSide(const TileRing &ring, const TileRing &other);

// The sign of a ring's area on the grid (y down): 1 for the area of an
// exterior ring, -1 for a hole's, 0 for none.
int gridAreaSign(const std::vector<TilePoint> &ring);

// The multipolygon in the grid plane of core/tile_grid.h, rings closed.
GeoMultiPolygon gridPlaneOf(const TileMultiPolygon &multipolygon);

// The written form of a ring whose points are already on the grid: what a
// closed path of them is written as (repeats of the point before and
// trailing copies of the first point dropped).
TileRing writtenRing(const std::vector<TilePoint> &closedPath);

enum class RingRole { exterior, hole };

// A ring that the grid has collapsed (no area: fewer than three distinct
// points, or all on one line) or turned over (a sliver whose corners
// floored past each other) would be read as no ring, or as a ring of the
// other role; it is not written.
bool keepsItsRole(const TileRing &ring, RingRole role);

// One polygon as it will be written, appended to result: each point in its
// cell (cellOf), holes that the grid leaves without an area of their
// role's sign left out, and nothing at all when its exterior is left so.
// path is scratch space. Returns whether anything was appended.
template <typename CellOf>
bool appendOnTileGrid(const GeoPolygon &polygon, CellOf cellOf, std::vector<TilePoint> &path,
                      TileMultiPolygon &result) {
  auto written = [&](const GeoRing &ring) {
    path.clear();
    for (const GeoPoint &p : ring) path.push_back(cellOf(p));
    return writtenRing(path);
  };
  TilePolygon tilePolygon;
  tilePolygon.exterior = written(polygon.outer());
  if (!keepsItsRole(tilePolygon.exterior, RingRole::exterior)) return false;
  for (const GeoRing &inner : polygon.inners()) {
    TileRing hole = written(inner);
    if (keepsItsRole(hole, RingRole::hole)) tilePolygon.holes.push_back(std::move(hole));
  }
  result.push_back(std::move(tilePolygon));
  return true;
}

// The multipolygon as it will be written, polygon by polygon as above.
template <typename CellOf>
TileMultiPolygon onTileGrid(const GeoMultiPolygon &multipolygon, CellOf cellOf) {
  TileMultiPolygon result;
  result.reserve(multipolygon.size());
  std::vector<TilePoint> path;
  for (const GeoPolygon &polygon : multipolygon) appendOnTileGrid(polygon, cellOf, path, result);
  return result;
}
