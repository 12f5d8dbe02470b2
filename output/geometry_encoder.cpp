// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/geometry_encoder.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "core/polygon_repair.h"
#include "core/tile_grid.h"
#include "core/topology_simplify.h"
#include "core/validity_text.h"
#include "core/verbose.h"

namespace bg = boost::geometry;

namespace {

// The zigzag code of to - from, with the subtraction wrapping as unsigned
// 32-bit arithmetic does (a signed subtraction could overflow).
uint32_t zigzagDelta(int32_t to, int32_t from) {
  const uint32_t delta = uint32_t(to) - uint32_t(from);
  return (delta << 1) ^ (0u - (delta >> 31));
}

// Putting a repaired polygon's crossing points on the grid can make it
// touch itself again; a feature gets this many repairs at most.
constexpr int kRepairRounds = 3;

// One repair of a multipolygon that is not valid on the grid: each polygon
// that is not valid alone is cut into simple parts at its crossings, whose
// points are put back on the grid (crossing points lie between grid
// points) with the spikes that makes removed; then the polygons of the
// whole feature are joined where they meet.
TileMultiPolygon repairedOnGrid(const TileMultiPolygon &polygons) {
  MergingMultiPolygon merging;
  GeoMultiPolygon repaired;
  for (const TilePolygon &polygon : polygons) {
    const TileMultiPolygon alone{polygon};
    GeoPolygon plane = std::move(gridPlaneOf(alone).front());
    if (isValidOnGrid(alone)) {
      merging.addOnGridCorners(std::move(plane));
      continue;
    }
    repaired.clear();
    repairPolygon(plane, repaired, kMinimumRepairedArea);
    for (GeoPolygon &part : repaired) {
      bg::for_each_point(part, [](GeoPoint &p) { p = gridPlanePoint(gridPlaneColumn(p.x()), gridPlaneRow(p.y())); });
      bg::remove_spikes(part);
      merging.addOnGridCorners(std::move(part));
    }
  }
  return onTileGrid(merging.take(), gridPlaneCell);
}

// The polygons that are valid alone and together, in their order: the
// parts that repair could not make valid are left out. Most often one part
// is invalid by itself, so those go first, each tested alone; only parts
// that conflict with one another are then added one at a time.
void keepValidParts(TileMultiPolygon &polygons) {
  const auto invalidAlone = [](const TilePolygon &polygon) { return !isValidOnGrid(TileMultiPolygon{polygon}); };
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(), invalidAlone), polygons.end());
  if (isValidOnGrid(polygons)) return;
  TileMultiPolygon kept;
  kept.reserve(polygons.size());
  for (TilePolygon &polygon : polygons) {
    kept.push_back(std::move(polygon));
    if (!isValidOnGrid(kept)) kept.pop_back();
  }
  polygons = std::move(kept);
}

// Makes polygons valid on the grid: repaired while a repair is left, then
// with the parts still invalid left out. Returns whether every part could
// be kept.
bool madeValidOnGrid(TileMultiPolygon &polygons) {
  for (int round = 0; round < kRepairRounds; ++round) {
    if (isValidOnGrid(polygons)) return true;
    polygons = repairedOnGrid(polygons);
  }
  if (isValidOnGrid(polygons)) return true;
  keepValidParts(polygons);
  return false;
}

std::string validityLine(const char *subject, bg::validity_failure_type failure) {
  return std::string(subject) + " has " + describeValidityFailure(unsigned(failure)) + "\n";
}

// The verbose report on an output multipolygon that is not valid, and on
// the input it came from.
void reportInvalidOutput(const GeoMultiPolygon &result, const GeoMultiPolygon &input) {
  bg::validity_failure_type failure;
  if (bg::is_valid(result, failure)) return;
  // One write per line, so that lines of different workers stay whole.
  std::cout << validityLine("output multipolygon", failure);
  if (bg::is_valid(input, failure)) {
    std::cout << "input multipolygon valid\n";
  } else {
    std::cout << validityLine("input multipolygon", failure);
  }
}

}  // namespace

bool appendPathCommands(const std::vector<TilePoint> &points, vector_tile::Tile_Feature &feature, TileCursor &cursor,
                        bool closed) {
  if (points.size() < 2) return false;
  std::size_t end = points.size();
  if (closed) {
    // The closing point is implied by ClosePath; and a ring must not end on
    // its own start before ClosePath either, so such trailing points go too.
    --end;
    while (end > 1 && points[end - 1] == points[0]) --end;
  }

  // Written straight into the feature and cut back if the path is refused,
  // so a refused path leaves no trace and no buffer is needed.
  google::protobuf::RepeatedField<uint32_t> &geometry = *feature.mutable_geometry();
  const int start = geometry.size();
  geometry.Add(kMoveToOnce);
  geometry.Add(zigzagDelta(points[0].x, cursor.x));
  geometry.Add(zigzagDelta(points[0].y, cursor.y));
  const int header = geometry.size();
  geometry.Add(0);
  TilePoint last = points[0];
  uint32_t count = 0;
  for (std::size_t i = 1; i < end; ++i) {
    if (points[i] == last) continue;
    geometry.Add(zigzagDelta(points[i].x, last.x));
    geometry.Add(zigzagDelta(points[i].y, last.y));
    last = points[i];
    ++count;
  }
  if (count == 0 || (closed && count < 2)) {
    geometry.Truncate(start);
    return false;
  }
  geometry.Set(header, (count << 3) + kLineToCommand);
  if (closed) geometry.Add(kClosePathOnce);
  cursor = last;
  return true;
}

template <typename Range>
bool GeometryCommandEncoder::appendPath(const Range &points, TileCursor &cursor, bool closed) {
  path_.clear();
  for (const GeoPoint &p : points) path_.push_back(TilePoint{tileGridX(bounds_, p.x()), tileGridY(bounds_, p.y())});
  return appendPathCommands(path_, feature_, cursor, closed);
}

void GeometryCommandEncoder::appendRing(const TileRing &ring, TileCursor &cursor) {
  path_.assign(ring.begin(), ring.end());
  path_.push_back(ring.front());
  appendPathCommands(path_, feature_, cursor, true);
}

void GeometryCommandEncoder::encodePoint(const GeoPoint &point) {
  const GeoBox &box = bounds_.clipBox;
  if (!(point.x() > box.min_corner().x() && point.x() < box.max_corner().x() && point.y() > box.min_corner().y() &&
        point.y() < box.max_corner().y())) {
    return;
  }
  feature_.add_geometry(kMoveToOnce);
  feature_.add_geometry(zigzagEncode(tileGridX(bounds_, point.x())));
  feature_.add_geometry(zigzagEncode(tileGridY(bounds_, point.y())));
  feature_.set_type(vector_tile::Tile_GeomType_POINT);
}

void GeometryCommandEncoder::appendLinePart(const GeoLine &line, TileCursor &cursor) {
  if (simplifyTolerance_ > 0.0) {
    GeoLine simplified;
    bg::simplify(line, simplified, simplifyTolerance_);
    if (simplified.size() == 2 && bg::equals(simplified[0], simplified[1])) simplified.pop_back();
    appendPath(simplified, cursor, false);
  } else {
    appendPath(line, cursor, false);
  }
}

void GeometryCommandEncoder::encodeLinestring(const GeoLine &line) {
  TileCursor cursor{0, 0};
  appendLinePart(line, cursor);
  feature_.set_type(vector_tile::Tile_GeomType_LINESTRING);
}

void GeometryCommandEncoder::encodeMultiLinestring(const GeoMultiLine &lines) {
  TileCursor cursor{0, 0};
  for (const GeoLine &line : lines) appendLinePart(line, cursor);
  feature_.set_type(vector_tile::Tile_GeomType_LINESTRING);
}

GeoMultiPolygon GeometryCommandEncoder::simplifiedInGridPlane(const GeoMultiPolygon &snapped) const {
  // In the grid plane the tolerance is in pixels (a tile is as tall in latp
  // as it is wide in longitude, so one scale serves both axes).
  const double tolerance = simplifyTolerance_ / bounds_.pixelWidth;
  MergingMultiPolygon simplified;
  for (const GeoPolygon &polygon : snapped) {
    GeoPolygon s = simplifyPolygonKeepingTopology(polygon, tolerance);
    if (!s.outer().empty()) simplified.addOnGridCorners(std::move(s));
  }
  return simplified.take();
}

void GeometryCommandEncoder::encodeMultiPolygon(const GeoMultiPolygon &multipolygon) {
  // With a tolerance the polygons are snapped, simplified and written in the
  // grid plane, so each snapped vertex is written in the cell snapping chose
  // (back in degrees, floor((latpTop - y) / pixelHeight) can land one row
  // short of it).
  if (simplifyTolerance_ > 0.0) {
    writeMultiPolygon(simplifiedInGridPlane(snapToGridPlane(bounds_, multipolygon)), true, multipolygon);
  } else {
    writeMultiPolygon(multipolygon, false, multipolygon);
  }
}

void GeometryCommandEncoder::encodeGridPlaneMultiPolygon(const GeoMultiPolygon &snapped) {
  writeMultiPolygon(simplifiedInGridPlane(snapped), true, snapped);
}

void GeometryCommandEncoder::writeMultiPolygon(const GeoMultiPolygon &result, bool inGridPlane,
                                               const GeoMultiPolygon &source) {
  if (verboseOutput) reportInvalidOutput(result, source);

  // Flooring to the grid can make any polygon touch or cross itself (two
  // vertices landing in one cell, a narrow neck closing up), with or
  // without simplification; so validity is tested, and mended, on exactly
  // the integers that are written.
  const auto tileCell = [this](const GeoPoint &p) {
    return TilePoint{tileGridX(bounds_, p.x()), tileGridY(bounds_, p.y())};
  };
  TileMultiPolygon written = inGridPlane ? onTileGrid(result, gridPlaneCell) : onTileGrid(result, tileCell);
  leftOutInvalidParts_ = !madeValidOnGrid(written);

  TileCursor cursor{0, 0};
  for (const TilePolygon &polygon : written) {
    // Holes are written only after their outer ring.
    appendRing(polygon.exterior, cursor);
    for (const TileRing &hole : polygon.holes) appendRing(hole, cursor);
  }
  feature_.set_type(vector_tile::Tile_GeomType_POLYGON);
}
