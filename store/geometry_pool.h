#pragma once
// The stored geometries that output objects point to. Entries are never
// removed and never move, so their addresses hold for the whole run.

#include <array>
#include <cstddef>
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
  // Each thread adds to a lane of its own (threads beyond kLanes share
  // them), and each list of a lane has its own lock: on one lock per list,
  // script threads queued on it while the list allocated its next block.
  static constexpr std::size_t kLanes = 16;
  struct alignas(64) Lane {
    std::mutex pointsMutex;
    std::deque<GeoPoint> points;
    std::mutex linesMutex;
    std::deque<StoredLinestring> lines;
    std::mutex multipolygonsMutex;
    std::deque<StoredMultiPolygon> multipolygons;
  };
  static Lane &laneOf(std::array<Lane, kLanes> &lanes);
  // The entries of one list summed over the lanes.
  template <typename Entry>
  std::size_t countInLanes(std::mutex Lane::*mutex, std::deque<Entry> Lane::*list);

  std::array<Lane, kLanes> lanes_;
};
