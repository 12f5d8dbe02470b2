/*
 * Copies geometries point by point into the containers that draw their memory from mmap_allocator,
 * keeping the order of points, rings and polygons.
 */
#include "store/stored_geometry.h"

namespace {

template <typename Ring>
void copyRing(const GeoRing &from, Ring &to) {
  to.reserve(from.size());
  to.assign(from.begin(), from.end());
}

}  // namespace

StoredLinestring toStoredLinestring(const GeoLine &line) {
  StoredLinestring stored;
  stored.reserve(line.size());
  stored.assign(line.begin(), line.end());
  return stored;
}

StoredMultiPolygon toStoredMultiPolygon(const GeoMultiPolygon &multiPolygon) {
  StoredMultiPolygon stored;
  // Polygons and ring lists are sized first and filled in place, so a polygon with two holes gets
  // two empty inner rings before any points are copied.
  stored.resize(multiPolygon.size());
  for (std::size_t i = 0; i < multiPolygon.size(); ++i) {
    const GeoPolygon &polygon = multiPolygon[i];
    StoredPolygon &target = stored[i];
    copyRing(polygon.outer(), target.outer());
    target.inners().resize(polygon.inners().size());
    for (std::size_t j = 0; j < polygon.inners().size(); ++j) copyRing(polygon.inners()[j], target.inners()[j]);
  }
  return stored;
}
