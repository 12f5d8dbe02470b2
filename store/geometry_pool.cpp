#include "store/geometry_pool.h"

#include <memory>
#include <utility>

#include "store/mmap_allocator.h"

namespace {

template <typename Entry>
const Entry *appendUnder(std::mutex &mutex, std::deque<Entry> &list, Entry &&entry) {
  std::lock_guard<std::mutex> lock(mutex);
  list.push_back(std::move(entry));
  return &list.back();
}

template <typename Entry>
std::size_t countUnder(std::mutex &mutex, const std::deque<Entry> &list) {
  std::lock_guard<std::mutex> lock(mutex);
  return list.size();
}

}  // namespace

const GeoPoint *GeometryPool::addPoint(const GeoPoint &point) {
  return appendUnder(pointsMutex_, points_, GeoPoint(point));
}

// The copy into region memory is made before the lock is taken.
const StoredLinestring *GeometryPool::addLinestring(const GeoLine &line) {
  return appendUnder(linesMutex_, lines_, toStoredLinestring(line));
}

const StoredMultiPolygon *GeometryPool::addMultipolygon(const GeoMultiPolygon &multiPolygon) {
  return appendUnder(multipolygonsMutex_, multipolygons_, toStoredMultiPolygon(multiPolygon));
}

namespace {

struct PoolContents {
  std::deque<GeoPoint> points;
  std::deque<StoredLinestring> lines;
  std::deque<StoredMultiPolygon> multipolygons;
};

}  // namespace

void GeometryPool::keepUntilExit() {
  auto contents = std::make_shared<PoolContents>();
  {
    std::scoped_lock lock(pointsMutex_, linesMutex_, multipolygonsMutex_);
    contents->points.swap(points_);
    contents->lines.swap(lines_);
    contents->multipolygons.swap(multipolygons_);
  }
  mmapKeepUntilExit(std::move(contents));
}

std::size_t GeometryPool::pointCount() { return countUnder(pointsMutex_, points_); }
std::size_t GeometryPool::linestringCount() { return countUnder(linesMutex_, lines_); }
std::size_t GeometryPool::multipolygonCount() { return countUnder(multipolygonsMutex_, multipolygons_); }
