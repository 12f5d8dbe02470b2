/*
 * Stores points, lines and multipolygons in a pool and reads them back through the pointers that
 * the add calls return. Those pointers must stay good while the pool grows, and the stored copies
 * must keep the order of their rings and points. The last test adds from several threads at once
 * and compares after they have joined.
 */
#include "store/geometry_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(GeometryPool, AddressesStayValidAndContentsAreCopied) {
  GeometryPool pool;
  const GeoPoint *first = pool.addPoint(GeoPoint(13.4e7, 52.5e7));
  GeoLine line{{0, 0}, {1, 1}, {2, 0}};
  const StoredLinestring *stored = pool.addLinestring(line);
  // A million further points force the pool to grow, which would move the first point if entries
  // lived in one reallocating array.
  for (int i = 0; i < 1000000; ++i) pool.addPoint(GeoPoint(i, i));
  EXPECT_EQ(first->x(), 13.4e7);
  EXPECT_EQ(first->y(), 52.5e7);
  ASSERT_EQ(stored->size(), 3u);
  // The stored copy has room for exactly its three points, with no spare capacity.
  EXPECT_EQ(stored->capacity(), 3u);
  EXPECT_EQ((*stored)[2].x(), 2);
  EXPECT_EQ(pool.pointCount(), 1000001u);
  EXPECT_EQ(pool.linestringCount(), 1u);
}

TEST(GeometryPool, MultipolygonKeepsPolygonsRingsAndPointsInOrder) {
  GeometryPool pool;
  GeoMultiPolygon mp;
  mp.resize(2);
  boost::geometry::read_wkt("POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2))", mp[0]);
  boost::geometry::read_wkt("POLYGON((20 0,20 1,21 1,21 0,20 0))", mp[1]);
  const StoredMultiPolygon *stored = pool.addMultipolygon(mp);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].inners().size(), 1u);
  EXPECT_EQ((*stored)[0].inners()[0][1].x(), 8);
  EXPECT_EQ((*stored)[1].outer()[0].x(), 20);
  EXPECT_DOUBLE_EQ(boost::geometry::area(*stored), boost::geometry::area(mp));
  EXPECT_EQ(pool.multipolygonCount(), 1u);
}

// More threads than the pool has lanes: every entry is counted and keeps
// what its thread stored.
TEST(GeometryPool, AddsFromManyThreadsAreAllKept) {
  GeometryPool pool;
  constexpr int kThreads = 20, kPoints = 5000;
  std::vector<std::vector<const GeoPoint *>> stored(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own inner vector, and the outer one was sized beforehand, so
      // the bookkeeping needs no lock.
      for (int i = 0; i < kPoints; ++i) stored[t].push_back(pool.addPoint(GeoPoint(t, i)));
      pool.addLinestring(GeoLine{{double(t), 0}, {0, 0}});
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(pool.pointCount(), std::size_t(kThreads * kPoints));
  EXPECT_EQ(pool.linestringCount(), std::size_t(kThreads));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPoints; i += 499) {
      ASSERT_EQ(stored[t][i]->x(), t);
      ASSERT_EQ(stored[t][i]->y(), i);
    }
}
