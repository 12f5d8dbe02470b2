#pragma once
// The geometry library's union of polygons on the grid, one at a time: the
// definition the grid's own joining is held to.

#include <boost/geometry.hpp>

#include "core/grid_validity.h"

inline GeoMultiPolygon libraryUnionInTurn(const TileMultiPolygon &members) {
  GeoMultiPolygon result;
  for (const GeoPolygon &member : gridPlaneOf(members)) {
    GeoMultiPolygon merged;
    boost::geometry::union_(result, member, merged);
    result = std::move(merged);
  }
  return result;
}
