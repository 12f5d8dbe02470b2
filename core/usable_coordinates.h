#pragma once
// Which coordinates the geometry library may be given. Its overlay rescales
// coordinates to 64-bit integers: a NaN there is converted to an integer and
// a range of more than about 3e9 overflows its products, both undefined
// behaviour. No place on the map lies anywhere near that (longitude and
// latp stay within ±180 degrees, clipping boxes within ±540), so geometry
// beyond a generous limit is corrupt and is refused before it gets there.

#include <cmath>
#include <stdexcept>

// Degrees; far beyond the map, far below where the overlay's arithmetic
// breaks down.
constexpr double kMaxUsableCoordinate = 1e6;

// A geometry holds a coordinate that is not finite or beyond the limit. A
// geometry failure of one object, so an out_of_range as such failures are.
class UnusableCoordinateError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Why v may not reach the geometry library, or nullptr when it may.
inline const char *unusableCoordinateReason(double v) {
  if (!std::isfinite(v)) return "non-finite coordinate";
  if (std::fabs(v) > kMaxUsableCoordinate) return "coordinate beyond 1e6 degrees";
  return nullptr;
}

// The reason for the first unusable coordinate of a range of points, or
// nullptr when every coordinate is usable.
template <typename Points>
const char *firstUnusableCoordinate(const Points &points) {
  for (const auto &p : points) {
    if (const char *why = unusableCoordinateReason(p.x())) return why;
    if (const char *why = unusableCoordinateReason(p.y())) return why;
  }
  return nullptr;
}

// The same over every ring of every polygon of a multipolygon.
template <typename MultiPolygon>
const char *firstUnusableCoordinateOfPolygons(const MultiPolygon &multipolygon) {
  for (const auto &polygon : multipolygon) {
    if (const char *why = firstUnusableCoordinate(polygon.outer())) return why;
    for (const auto &inner : polygon.inners()) {
      if (const char *why = firstUnusableCoordinate(inner)) return why;
    }
  }
  return nullptr;
}
