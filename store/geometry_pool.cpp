/*
 * Copies each geometry into a deque in the calling thread's lane and returns the address of the
 * stored copy. An add locks one list of one lane. A count locks the lanes one after another, so
 * while threads still add it is a running sum, not a snapshot.
 */
#include "store/geometry_pool.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "store/mmap_allocator.h"

namespace {

template <typename Entry>
const Entry *appendUnder(std::mutex &mutex, std::deque<Entry> &list, Entry &&entry) {
  std::lock_guard<std::mutex> lock(mutex);
  list.push_back(std::move(entry));
  // A deque's push_back leaves references to its elements valid, so this address can be used after
  // the lock is released; a vector could reallocate and break it.
  return &list.back();
}

template <typename Entry>
std::size_t countUnder(std::mutex &mutex, const std::deque<Entry> &list) {
  std::lock_guard<std::mutex> lock(mutex);
  return list.size();
}

}  // namespace

GeometryPool::Lane &GeometryPool::laneOf(std::array<Lane, kLanes> &lanes) {
  static std::atomic<std::size_t> threadsSeen{0};
  // Runs once per thread, at its first add to whichever pool: the first 16 threads get lanes 0 to
  // 15 and the seventeenth gets lane 0 again. Relaxed order is enough, since the number only picks
  // a lane and the lane's mutexes guard the data.
  thread_local const std::size_t lane = threadsSeen.fetch_add(1, std::memory_order_relaxed) % kLanes;
  return lanes[lane];
}

const GeoPoint *GeometryPool::addPoint(const GeoPoint &point) {
  Lane &lane = laneOf(lanes_);
  return appendUnder(lane.pointsMutex, lane.points, GeoPoint(point));
}

// The copy into region memory is made before the lock is taken.
const StoredLinestring *GeometryPool::addLinestring(const GeoLine &line) {
  Lane &lane = laneOf(lanes_);
  return appendUnder(lane.linesMutex, lane.lines, toStoredLinestring(line));
}

const StoredMultiPolygon *GeometryPool::addMultipolygon(const GeoMultiPolygon &multiPolygon) {
  Lane &lane = laneOf(lanes_);
  return appendUnder(lane.multipolygonsMutex, lane.multipolygons, toStoredMultiPolygon(multiPolygon));
}

namespace {

struct PoolContents {
  std::deque<GeoPoint> points;
  std::deque<StoredLinestring> lines;
  std::deque<StoredMultiPolygon> multipolygons;
};

}  // namespace

void GeometryPool::keepUntilExit() {
  auto contents = std::make_shared<std::vector<PoolContents>>(kLanes);
  for (std::size_t i = 0; i < kLanes; ++i) {
    Lane &lane = lanes_[i];
    // Swapping hands over the deques' storage without moving an element, so the addresses given
    // out earlier still hold.
    std::scoped_lock lock(lane.pointsMutex, lane.linesMutex, lane.multipolygonsMutex);
    (*contents)[i].points.swap(lane.points);
    (*contents)[i].lines.swap(lane.lines);
    (*contents)[i].multipolygons.swap(lane.multipolygons);
  }
  mmapKeepUntilExit(std::move(contents));
}

// The two member pointers must name a list and the mutex that guards it; nothing here checks that
// they match.
template <typename Entry>
std::size_t GeometryPool::countInLanes(std::mutex Lane::*mutex, std::deque<Entry> Lane::*list) {
  std::size_t count = 0;
  for (Lane &lane : lanes_) count += countUnder(lane.*mutex, lane.*list);
  return count;
}

std::size_t GeometryPool::pointCount() { return countInLanes(&Lane::pointsMutex, &Lane::points); }
std::size_t GeometryPool::linestringCount() { return countInLanes(&Lane::linesMutex, &Lane::lines); }
std::size_t GeometryPool::multipolygonCount() { return countInLanes(&Lane::multipolygonsMutex, &Lane::multipolygons); }
