#pragma once
// The 4096 × 4096 integer grid of one tile: a point (longitude, latp) lands
// in the cell floor((lon - lonLeft) / pixelWidth), floor((latpTop - latp) /
// pixelHeight), y growing downward from the tile's top edge.

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/coordinates.h"

// A point on the tile grid (signed; clipped geometry reaches beyond the tile).
struct TilePoint {
  int32_t x;
  int32_t y;
};
inline bool operator==(TilePoint a, TilePoint b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(TilePoint a, TilePoint b) { return !(a == b); }

// floor(v) as a signed 32-bit integer. Values beyond the 32-bit range
// saturate and NaN gives 0, where a plain conversion would be undefined.
inline int32_t floorToInt32(double v) {
  const double f = std::floor(v);
  if (!(f > double(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(f) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(f);
}

inline int32_t tileGridX(const TileBounds &bounds, double lon) {
  return floorToInt32((lon - bounds.lonLeft) / bounds.pixelWidth);
}

inline int32_t tileGridY(const TileBounds &bounds, double latp) {
  return floorToInt32((bounds.latpTop - latp) / bounds.pixelHeight);
}

// The grid plane: x = column, y = minus the row, in grid units, so that a
// grid corner is a pair of exact integers and rings keep their orientation
// (y still grows northward). floor(x) and floor(-y) are a point's cell.
inline GeoPoint gridPlanePoint(int32_t column, int32_t row) { return GeoPoint(column, -double(row)); }

// The point of the grid plane in degrees: the corner of column x and row -y
// is (x × pixelWidth + lonLeft, latpTop - (-y) × pixelHeight).
inline GeoPoint degreesOfGridPlanePoint(const TileBounds &bounds, const GeoPoint &p) {
  return GeoPoint(p.x() * bounds.pixelWidth + bounds.lonLeft, bounds.latpTop + p.y() * bounds.pixelHeight);
}

// A point of the grid plane back on the grid: its cell.
inline int32_t gridPlaneColumn(double x) { return floorToInt32(x); }
inline int32_t gridPlaneRow(double y) { return floorToInt32(-y); }
inline TilePoint gridPlaneCell(const GeoPoint &p) { return TilePoint{gridPlaneColumn(p.x()), gridPlaneRow(p.y())}; }
