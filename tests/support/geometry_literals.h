#pragma once
// Short literals for the small geometries that geometry tests are built from.

#include <initializer_list>
#include <utility>

#include "core/coordinates.h"
#include "core/geometry.h"

using XY = std::pair<double, double>;

// A line or ring through the points that toPoint makes of each pair.
template <typename Geometry, typename ToPoint>
Geometry through(std::initializer_list<XY> pairs, ToPoint toPoint) {
  Geometry geometry;
  for (const XY &p : pairs) geometry.push_back(toPoint(p.first, p.second));
  return geometry;
}

inline GeoPoint plainPoint(double x, double y) { return GeoPoint(x, y); }
inline GeoRing ringOf(std::initializer_list<XY> points) { return through<GeoRing>(points, plainPoint); }
inline GeoLine lineOf(std::initializer_list<XY> points) { return through<GeoLine>(points, plainPoint); }

inline GeoPolygon polygonOf(GeoRing outer, std::initializer_list<GeoRing> inners = {}) {
  GeoPolygon polygon;
  polygon.outer() = std::move(outer);
  for (const GeoRing &inner : inners) polygon.inners().push_back(inner);
  return polygon;
}

// An axis-aligned clockwise square (y northward), closed.
inline GeoRing squareRing(double x0, double y0, double size) {
  return ringOf({{x0, y0}, {x0, y0 + size}, {x0 + size, y0 + size}, {x0 + size, y0}, {x0, y0}});
}

// A point given in tile widths and heights from the tile's south-west corner.
inline GeoPoint tileFraction(const TileBounds &bounds, double fx, double fy) {
  return GeoPoint(bounds.lonLeft + fx * (bounds.lonRight - bounds.lonLeft),
                  bounds.latpBottom + fy * (bounds.latpTop - bounds.latpBottom));
}

// The centre of cell (tx, ty) of the tile's 4096 grid (ty counted downward).
inline GeoPoint gridCellCentre(const TileBounds &bounds, double tx, double ty) {
  return GeoPoint(bounds.lonLeft + (tx + 0.5) * bounds.pixelWidth, bounds.latpTop - (ty + 0.5) * bounds.pixelHeight);
}
