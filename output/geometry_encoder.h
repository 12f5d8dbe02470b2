#pragma once
// The geometry command stream of one vector tile feature: MoveTo, LineTo and
// ClosePath commands with zigzag-encoded deltas on the tile's 4096 grid.

#include <cstdint>
#include <vector>

#include <boost/variant/static_visitor.hpp>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "vector_tile.pb.h"

// Command integers: (count << 3) + command id.
constexpr uint32_t kMoveToOnce = (1 << 3) + 1;
constexpr uint32_t kLineToCommand = 2;
constexpr uint32_t kClosePathOnce = (1 << 3) + 7;

// A point on the tile grid (signed; clipped geometry reaches beyond the tile).
struct TilePoint {
  int32_t x;
  int32_t y;
};
inline bool operator==(TilePoint a, TilePoint b) { return a.x == b.x && a.y == b.y; }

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
// holes with it.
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

 private:
  enum class RingRole { exterior, hole };

  template <typename Range>
  bool appendPath(const Range &points, TileCursor &cursor, bool closed);
  // Writes a closed ring unless, on the grid, it has no area or an area of
  // the wrong sign for its role. inGridPlane: the ring's points are in the
  // grid plane of core/tile_grid.h rather than in degrees.
  bool appendRing(const GeoRing &ring, TileCursor &cursor, RingRole role, bool inGridPlane);
  // Snapped to the grid plane, simplified, merged, and repaired where that
  // left a polygon invalid.
  GeoMultiPolygon snappedAndSimplified(const GeoMultiPolygon &multipolygon) const;
  void appendLinePart(const GeoLine &line, TileCursor &cursor);

  const TileBounds &bounds_;
  vector_tile::Tile_Feature &feature_;
  double simplifyTolerance_;
  std::vector<TilePoint> path_;  // reused for every path of the feature
};
