#pragma once
// Short literals for the small geometries that geometry tests are built from.

#include <initializer_list>
#include <utility>

#include "core/geometry.h"

using XY = std::pair<double, double>;

inline GeoRing ringOf(std::initializer_list<XY> points) {
  GeoRing ring;
  for (const XY &p : points) ring.push_back(GeoPoint(p.first, p.second));
  return ring;
}

inline GeoLine lineOf(std::initializer_list<XY> points) {
  GeoLine line;
  for (const XY &p : points) line.push_back(GeoPoint(p.first, p.second));
  return line;
}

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
