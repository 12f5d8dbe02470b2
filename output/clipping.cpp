// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/clipping.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <boost/geometry/geometries/adapted/boost_range/sliced.hpp>
#include <boost/range/adaptor/sliced.hpp>

#include "core/usable_coordinates.h"
#include "output/geometry_failure.h"

namespace bg = boost::geometry;

namespace {

bool strictlyInside(const GeoPoint &p, const GeoBox &box) {
  return box.min_corner().x() < p.x() && p.x() < box.max_corner().x() && box.min_corner().y() < p.y() &&
         p.y() < box.max_corner().y();
}

bool insideClosed(const GeoPoint &p, const GeoBox &box) {
  return box.min_corner().x() <= p.x() && p.x() <= box.max_corner().x() && box.min_corner().y() <= p.y() &&
         p.y() <= box.max_corner().y();
}

// Whether the segment a-b has no point in common with the closed box. The
// cheap tests settle almost every segment of a long line; only a segment
// that passes near a corner goes to the library's exact test.
bool segmentMissesBox(const GeoPoint &a, const GeoPoint &b, const GeoBox &box) {
  if (std::max(a.x(), b.x()) < box.min_corner().x() || std::min(a.x(), b.x()) > box.max_corner().x() ||
      std::max(a.y(), b.y()) < box.min_corner().y() || std::min(a.y(), b.y()) > box.max_corner().y()) {
    return true;
  }
  if (insideClosed(a, box) || insideClosed(b, box)) return false;
  return bg::disjoint(GeoSegment(a, b), box);
}

template <typename Line>
GeoMultiLine clipLineRuns(const Line &line, const TileBounds &bounds) {
  GeoMultiLine result;
  const std::size_t n = line.size();
  if (n == 0) return result;
  const GeoBox extended = extendedClipBox(bounds);
  auto emitRun = [&](std::size_t from, std::size_t to) {
    if (to - from < 2) return;  // a run of one point has no segment
    // Liang-Barsky clipping of the run in place; the pieces are appended.
    bg::intersection(line | boost::adaptors::sliced(from, to), extended, result);
  };
  std::size_t runStart = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (segmentMissesBox(line[i - 1], line[i], bounds.clipBox)) {
      emitRun(runStart, i);
      runStart = i;
    }
  }
  emitRun(runStart, n);
  return result;
}

void growToTakeIn(GeoBox &box, const GeoPoint &a, const GeoPoint &b) {
  box.min_corner().x(std::min({box.min_corner().x(), a.x(), b.x()}));
  box.min_corner().y(std::min({box.min_corner().y(), a.y(), b.y()}));
  box.max_corner().x(std::max({box.max_corner().x(), a.x(), b.x()}));
  box.max_corner().y(std::max({box.max_corner().y(), a.y(), b.y()}));
}

template <typename Ring>
void growForCrossingEdges(GeoBox &grown, const Ring &ring, const GeoBox &clipBox) {
  for (std::size_t i = 1; i < ring.size(); ++i) {
    if (strictlyInside(ring[i - 1], clipBox) != strictlyInside(ring[i], clipBox)) {
      growToTakeIn(grown, ring[i - 1], ring[i]);
    }
  }
}

// The library's intersection of polygons that lie strictly inside the
// clipping rectangle finds no crossing; when they have no inner rings and
// every outer ring has at least four points and an area above zero, it
// copies every ring as it is, and nothing else. Copying them ourselves
// gives the same polygons for much less, and most buildings and other small
// polygons lie inside the tiles they are written to. The margin keeps the
// points clear of the rectangle also after the library rescales both to
// integers, which it does at a far finer step.
constexpr double kInsideMarginFraction = 1e-6;

template <typename MultiPolygon>
bool copiedWholeByIntersection(const MultiPolygon &multipolygon, double minX, double minY, double maxX, double maxY) {
  const double margin = kInsideMarginFraction * std::max(maxX - minX, maxY - minY);
  minX += margin;
  minY += margin;
  maxX -= margin;
  maxY -= margin;
  for (const auto &polygon : multipolygon) {
    const auto &outer = polygon.outer();
    if (!polygon.inners().empty() || outer.size() < bg::core_detail::closure::minimum_ring_size<bg::closed>::value)
      return false;
    for (const auto &p : outer)
      if (!(minX < p.x() && p.x() < maxX && minY < p.y() && p.y() < maxY)) return false;
    const double area = bg::area(outer);
    if (!(area > 0) || bg::math::equals(area, 0.0)) return false;
  }
  return true;
}

template <typename MultiPolygon>
GeoMultiPolygon copyOfOuterRings(const MultiPolygon &multipolygon) {
  GeoMultiPolygon result;
  result.resize(multipolygon.size());
  for (std::size_t i = 0; i < multipolygon.size(); ++i)
    result[i].outer().assign(multipolygon[i].outer().begin(), multipolygon[i].outer().end());
  return result;
}

template <typename MultiPolygon>
GeoMultiPolygon clipPolygons(const MultiPolygon &multipolygon, const TileBounds &bounds) {
  GeoBox grown = bounds.clipBox;
  for (const auto &polygon : multipolygon) {
    for (const auto &inner : polygon.inners()) growForCrossingEdges(grown, inner, bounds.clipBox);
    growForCrossingEdges(grown, polygon.outer(), bounds.clipBox);
  }
  const GeoBox extended = extendedClipBox(bounds);
  const double minX = std::max(grown.min_corner().x(), extended.min_corner().x());
  const double minY = std::max(grown.min_corner().y(), extended.min_corner().y());
  const double maxX = std::min(grown.max_corner().x(), extended.max_corner().x());
  const double maxY = std::min(grown.max_corner().y(), extended.max_corner().y());
  if (copiedWholeByIntersection(multipolygon, minX, minY, maxX, maxY)) return copyOfOuterRings(multipolygon);
  const GeoRing clipRing{GeoPoint(minX, minY), GeoPoint(minX, maxY), GeoPoint(maxX, maxY), GeoPoint(maxX, minY),
                         GeoPoint(minX, minY)};
  GeoMultiPolygon result;
  try {
    bg::intersection(clipRing, multipolygon, result);
  } catch (const bg::overlay_invalid_input_exception &) {
    std::cout << "Couldn't clip polygon (self-intersection)\n";
    return GeoMultiPolygon();
  }
  return result;
}

}  // namespace

GeoBox extendedClipBox(const TileBounds &bounds) {
  const double w = bounds.lonRight - bounds.lonLeft;
  const double h = bounds.latpTop - bounds.latpBottom;
  return GeoBox(GeoPoint(bounds.lonLeft - 2 * w, bounds.latpBottom - h * kExtendedClipFraction),
                GeoPoint(bounds.lonRight + w * kExtendedClipFraction, bounds.latpTop + 2 * h));
}

GeoMultiLine clipLinestring(const StoredLinestring &line, const TileBounds &bounds) {
  return clipLineRuns(line, bounds);
}
GeoMultiLine clipLinestring(const GeoLine &line, const TileBounds &bounds) { return clipLineRuns(line, bounds); }

GeoMultiPolygon clipMultiPolygon(const StoredMultiPolygon &multipolygon, const TileBounds &bounds) {
  return clipPolygons(multipolygon, bounds);
}
GeoMultiPolygon clipMultiPolygon(const GeoMultiPolygon &multipolygon, const TileBounds &bounds) {
  return clipPolygons(multipolygon, bounds);
}

GeoShape clipObjectGeometry(const OutputObject &object, const TileBounds &bounds) {
  switch (object.geometryKind) {
    case OutputGeometryType::POINT: {
      // Stored points are scaled; the clipping box is in degrees.
      const GeoPoint point = storedPointDegrees(*static_cast<const GeoPoint *>(object.geometry));
      if (strictlyInside(point, bounds.clipBox)) return point;
      return GeoMultiLine();
    }
    case OutputGeometryType::LINESTRING: {
      const StoredLinestring &line = *static_cast<const StoredLinestring *>(object.geometry);
      if (const char *why = firstUnusableCoordinate(line)) {
        reportUnusableGeometry(object.geometryKind, object.outputId, why);
        return GeoMultiLine();
      }
      return clipLinestring(line, bounds);
    }
    case OutputGeometryType::POLYGON:
      try {
        const StoredMultiPolygon &polygons = *static_cast<const StoredMultiPolygon *>(object.geometry);
        if (const char *why = firstUnusableCoordinateOfPolygons(polygons)) {
          reportUnusableGeometry(object.geometryKind, object.outputId, why);
          return GeoMultiPolygon();
        }
        return clipMultiPolygon(polygons, bounds);
      } catch (const std::out_of_range &) {
        throw;  // the tile writer reports these itself
      } catch (...) {
        // Any other failure of the geometry library clips this object to
        // nothing, so the tile writer skips it and goes on.
        if (!reportGeometryFailure(object.geometryKind, object.outputId)) throw;
        return GeoMultiPolygon();
      }
  }
  throw std::runtime_error("Invalid output geometry");
}
