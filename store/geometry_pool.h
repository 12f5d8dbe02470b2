#pragma once
// The stored geometries that output objects point to. Entries are never
// removed and never move, so their addresses hold for the whole run.

#include <deque>
#include <mutex>

#include "core/geometry.h"
#include "store/stored_geometry.h"

class GeometryPool {
 public:
  // Points are stored as given: callers pass (longitude, latp) × 1e7.
  const GeoPoint *addPoint(const GeoPoint &point);
  const StoredLinestring *addLinestring(const GeoLine &line);
  const StoredMultiPolygon *addMultipolygon(const GeoMultiPolygon &multiPolygon);

  std::size_t pointCount();
  std::size_t linestringCount();
  std::size_t multipolygonCount();

  // The end of the run: the stored geometries stay where they are until the
  // process ends (mmapKeepUntilExit) and the pool is left empty; objects
  // that still point into it stay valid. Only once nothing adds to it.
  void keepUntilExit();

 private:
  // Each list has its own lock so that points, lines and polygons added by
  // different script threads do not wait for one another.
  std::mutex pointsMutex_;
  std::deque<GeoPoint> points_;
  std::mutex linesMutex_;
  std::deque<StoredLinestring> lines_;
  std::mutex multipolygonsMutex_;
  std::deque<StoredMultiPolygon> multipolygons_;
};
