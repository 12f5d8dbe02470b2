#pragma once
// The geometry models whose contents live in region memory, so that the
// geometries of a large run can sit in the store files.

#include <cmath>

#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "store/mmap_allocator.h"

// A GeoLine whose point array is in region memory.
using StoredLinestring = boost::geometry::model::linestring<GeoPoint, std::vector, mmap_allocator>;

// A GeoPolygon (clockwise, closed) with its rings and ring list in region memory.
using StoredPolygon =
    boost::geometry::model::polygon<GeoPoint, true, true, std::vector, std::vector, mmap_allocator, mmap_allocator>;
// A GeoMultiPolygon whose polygon list, rings and points are all in region memory.
using StoredMultiPolygon = boost::geometry::model::multi_polygon<StoredPolygon, std::vector, mmap_allocator>;

StoredLinestring toStoredLinestring(const GeoLine &line);
StoredMultiPolygon toStoredMultiPolygon(const GeoMultiPolygon &multiPolygon);

// Stored points hold (longitude, latp) × kStoredPointScale; the tile writer
// reads them back truncated to whole units, in degrees.
inline GeoPoint storedPointDegrees(const GeoPoint &stored) {
  return GeoPoint(std::trunc(stored.x()) / kStoredPointScale, std::trunc(stored.y()) / kStoredPointScale);
}
