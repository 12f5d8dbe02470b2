#pragma once
// The geometry command stream of one vector tile feature: MoveTo, LineTo and
// ClosePath commands with zigzag-encoded deltas on the tile's 4096 grid.

#include <cstdint>
#include <vector>

#include <boost/variant/static_visitor.hpp>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "core/grid_validity.h"
#include "core/tile_grid.h"
#include "vector_tile.pb.h"

// Command integers: (count << 3) + command id.
constexpr uint32_t kMoveToOnce = (1 << 3) + 1;
constexpr uint32_t kLineToCommand = 2;
constexpr uint32_t kClosePathOnce = (1 << 3) + 7;

// The position the next MoveTo delta is taken from; shared by all paths of
// one feature.
using TileCursor = TilePoint;

// (n << 1) XOR (n >> 31), formed on the unsigned bit pattern.
inline uint32_t zigzagEncode(int32_t n) {
  const uint32_t bits = uint32_t(n);
  return (bits << 1) ^ (0u - (bits >> 31));
}

// Writes one path (a MoveTo, its LineTo points and, when closed, ClosePath)
// or nothing; returns whether it wrote. The cursor moves only on a write.
bool appendPathCommands(const std::vector<TilePoint> &points, vector_tile::Tile_Feature &feature, TileCursor &cursor,
                        bool closed);

// Fills one feature's geometry and type from a clipped shape. Polygons are
// snapped to the grid and simplified keeping topology, lines simplified by
// Douglas-Peucker, when the tolerance is above 0. A polygon ring is written
// only when it keeps an area of the sign its role needs (exterior positive,
// hole negative, y down) on the grid; an exterior ring not written takes its
// holes with it. What is written of a multipolygon is valid as a whole on
// the grid: repaired there where flooring or simplifying broke it, and
// without the parts that no repair could mend.
class GeometryCommandEncoder : public boost::static_visitor<void> {
 public:
  GeometryCommandEncoder(const TileBounds &bounds, vector_tile::Tile_Feature &feature, double simplifyTolerance)
      : bounds_(bounds), feature_(feature), simplifyTolerance_(simplifyTolerance) {}

  void operator()(const GeoPoint &point) { encodePoint(point); }
  void operator()(const GeoLine &line) { encodeLinestring(line); }
  void operator()(const GeoMultiLine &lines) { encodeMultiLinestring(lines); }
  void operator()(const GeoMultiPolygon &multipolygon) { encodeMultiPolygon(multipolygon); }

  void encodePoint(const GeoPoint &point);
  void encodeLinestring(const GeoLine &line);
  void encodeMultiLinestring(const GeoMultiLine &lines);
  void encodeMultiPolygon(const GeoMultiPolygon &multipolygon);
  // A multipolygon already snapped into the tile's grid plane and joined
  // there (with a tolerance above 0): simplified and written.
  void encodeGridPlaneMultiPolygon(const GeoMultiPolygon &snapped);

  // Whether the polygon last encoded had parts left out because no repair
  // made them valid on the grid.
  bool leftOutInvalidParts() const { return leftOutInvalidParts_; }

 private:

  template <typename Range>
  bool appendPath(const Range &points, TileCursor &cursor, bool closed);
  // Writes one ring of a polygon that was made valid on the grid.
  void appendRing(const TileRing &ring, TileCursor &cursor);
  // Polygons of the grid plane simplified and merged.
  GeoMultiPolygon simplifiedInGridPlane(const GeoMultiPolygon &snapped) const;
  // Writes polygons of the grid plane (or, when not inGridPlane, in degrees)
  // made valid on the grid; source is what the verbose report compares.
  void writeMultiPolygon(const GeoMultiPolygon &polygons, bool inGridPlane, const GeoMultiPolygon &source);
  void appendLinePart(const GeoLine &line, TileCursor &cursor);

  const TileBounds &bounds_;
  vector_tile::Tile_Feature &feature_;
  double simplifyTolerance_;
  std::vector<TilePoint> path_;  // reused for every path of the feature
  bool leftOutInvalidParts_ = false;
};
