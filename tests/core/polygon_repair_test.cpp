#include "core/polygon_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/usable_coordinates.h"
#include "tests/support/geometry_literals.h"

namespace bg = boost::geometry;

namespace {

constexpr double kMinimumArea = 1e-12;

GeoMultiPolygon repaired(const GeoPolygon &polygon) {
  GeoMultiPolygon out;
  repairPolygon(polygon, out, kMinimumArea);
  return out;
}

// True when ring holds exactly the given corners (as a closed ring, any start).
bool ringHasCorners(const GeoRing &ring, std::initializer_list<XY> corners) {
  if (ring.size() != corners.size() + 1) return false;
  for (const XY &c : corners) {
    bool found = false;
    for (const GeoPoint &p : ring)
      found = found || (std::fabs(p.x() - c.first) < 1e-12 && std::fabs(p.y() - c.second) < 1e-12);
    if (!found) return false;
  }
  return true;
}

}  // namespace

TEST(SignedRingArea, ClockwiseIsPositiveAndShortRingsAreZero) {
  EXPECT_DOUBLE_EQ(signedRingArea(squareRing(0, 0, 2)), 4.0);
  GeoRing ccw = squareRing(0, 0, 2);
  std::reverse(ccw.begin(), ccw.end());
  EXPECT_DOUBLE_EQ(signedRingArea(ccw), -4.0);
  EXPECT_EQ(signedRingArea(ringOf({{0, 0}, {1, 1}, {0, 0}})), 0.0);
}

TEST(CoordinatesEqual, RelativeEpsilonAndNonFinite) {
  EXPECT_TRUE(coordinatesEqual(1e6, 1e6 + 1e-10));
  EXPECT_FALSE(coordinatesEqual(1.0, 1.0 + 1e-10));
  EXPECT_TRUE(coordinatesEqual(0.0, 1e-17));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(coordinatesEqual(inf, inf));
  EXPECT_FALSE(coordinatesEqual(std::nan(""), std::nan("")));
}

TEST(RepairPolygon, ValidSquareWithHoleComesBackWhole) {
  GeoRing hole = squareRing(4, 4, 2);
  std::reverse(hole.begin(), hole.end());
  const GeoMultiPolygon out = repaired(polygonOf(squareRing(0, 0, 10), {hole}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].inners().size(), 1u);
  EXPECT_DOUBLE_EQ(bg::area(out), 96.0);
  EXPECT_TRUE(bg::is_valid(out));
}

TEST(RepairPolygon, OrientationClosingAndNonFinitePoints) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    GeoRing outer;
  } cases[] = {
      {"counter-clockwise", ringOf({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}})},
      {"not closed", ringOf({{0, 0}, {0, 4}, {4, 4}, {4, 0}})},
      {"non-finite points", ringOf({{0, 0}, {nan, 1}, {0, 4}, {4, inf}, {4, 4}, {4, 0}, {0, 0}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const GeoMultiPolygon out = repaired(polygonOf(c.outer));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(bg::area(out), 16.0);
    EXPECT_GT(signedRingArea(out[0].outer()), 0.0);
    EXPECT_TRUE(ringHasCorners(out[0].outer(), {{0, 0}, {0, 4}, {4, 4}, {4, 0}}));
  }
}

TEST(RepairPolygon, BowTieKeepsTheClockwiseTriangle) {
  const GeoMultiPolygon out = repaired(polygonOf(ringOf({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}})));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(ringHasCorners(out[0].outer(), {{1, 1}, {2, 2}, {2, 0}}));
  EXPECT_DOUBLE_EQ(bg::area(out), 1.0);
}

TEST(RepairPolygon, FigureOfEightKeepsTheLargerLobe) {
  // The edges (0,2)-(5,-2) and (5,4)-(0,0) cross at (1.25,1): a clockwise
  // left lobe of area 1.25 and a counter-clockwise right lobe of area 11.25.
  const GeoMultiPolygon out = repaired(polygonOf(ringOf({{0, 0}, {0, 2}, {5, -2}, {5, 4}, {0, 0}})));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(ringHasCorners(out[0].outer(), {{1.25, 1}, {5, -2}, {5, 4}}));
  EXPECT_DOUBLE_EQ(bg::area(out), 11.25);
}

TEST(RepairPolygon, ARingTouchingItselfKeepsBothSidesOfTheTouch) {
  // The ring passes (2,2) twice: the clockwise square (2,2)-(4,4) hangs off
  // it, and the edges (2,0)-(0,2) and (0,0)-(2,2) cross at (1,1). The walk
  // from that crossing meets (2,2) again before it closes; the square is a
  // loop of its own there, and the clockwise triangle (1,1), (2,2), (2,0)
  // walked before it is kept too. (The counter-clockwise triangle at (0,1)
  // becomes a hole that overlaps nothing.)
  const GeoMultiPolygon out =
      repaired(polygonOf(ringOf({{2, 2}, {2, 0}, {0, 2}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}})));
  EXPECT_DOUBLE_EQ(bg::area(out), 5.0);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(bg::is_valid(out));
}

TEST(RepairPolygon, DegenerateRingsGiveNothing) {
  EXPECT_TRUE(repaired(polygonOf(ringOf({{0, 0}, {1, 1}, {2, 2}, {0, 0}}))).empty());
  EXPECT_TRUE(repaired(polygonOf(ringOf({{0, 0}, {1, 1}}))).empty());
  EXPECT_TRUE(repaired(polygonOf(ringOf({{0, 0}, {3, 0}, {1, 0}, {2, 0}, {0, 0}}))).empty());
}

TEST(RepairPolygon, SpikeOnAnEdgeIsCutOff) {
  // The edge (0,4)-(4,4) carries an out-and-back spike to (2,7).
  const GeoMultiPolygon out =
      repaired(polygonOf(ringOf({{0, 0}, {0, 4}, {2, 4}, {2, 7}, {2, 4}, {4, 4}, {4, 0}, {0, 0}})));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(bg::area(out), 16.0);
  EXPECT_TRUE(bg::is_valid(out));
  for (const GeoPoint &p : out[0].outer()) EXPECT_LE(p.y(), 4.0);
}

TEST(RepairPolygon, SelfCrossingHoleIsRepairedThenSubtracted) {
  // A bow-tie hole: its repair keeps the triangle (5,5), (6,6), (6,4).
  GeoRing hole = ringOf({{4, 4}, {6, 6}, {6, 4}, {4, 6}, {4, 4}});
  std::reverse(hole.begin(), hole.end());
  const GeoMultiPolygon out = repaired(polygonOf(squareRing(0, 0, 10), {hole}));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].inners().size(), 1u);
  EXPECT_DOUBLE_EQ(bg::area(out), 99.0);
  EXPECT_TRUE(bg::is_valid(out));
}

TEST(RepairPolygon, KeepsWhatTheOutputHeld) {
  GeoMultiPolygon out;
  out.push_back(polygonOf(squareRing(100, 100, 1)));
  repairPolygon(polygonOf(squareRing(0, 0, 1)), out, kMinimumArea);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].outer()[0].x(), 100.0);
}

TEST(RepairPolygon, RandomRingsAlwaysFinish) {
  // Small integer grids make coincident crossings, collinear overlaps and
  // repeated points; every walk must end, whatever the ring.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> coordinate(0, 4);
  for (int trial = 0; trial < 3000; ++trial) {
    GeoRing ring;
    const int n = 3 + trial % 12;
    for (int k = 0; k < n; ++k) ring.push_back(GeoPoint(coordinate(random), coordinate(random)));
    GeoMultiPolygon out;
    try {
      repairPolygon(polygonOf(ring), out, kMinimumArea);
    } catch (const bg::exception &) {
      // Overlay failures are the caller's to handle; only termination matters here.
    }
  }
}

TEST(SplitRingAtCrossings, AWalkThatNeverClosesIsDropped) {
  // Two jump nodes that name each other as partners: the walk would step
  // between them for ever without adding a point.
  RingCrossings crossings;
  const RingNodeKey a{0, 0.5, 1, true}, b{1, 0.5, 0, true};
  crossings.ringNodes.emplace(a, RingNode{GeoPoint(1, 1), b});
  crossings.ringNodes.emplace(b, RingNode{GeoPoint(1, 1), a});
  crossings.unvisitedCrossings.insert(a);
  EXPECT_TRUE(splitRingAtCrossings(crossings, kMinimumArea).empty());
  EXPECT_TRUE(crossings.unvisitedCrossings.empty());
}

TEST(AddPolygonMerging, MergesTouchingMembersIntoTheLast) {
  GeoMultiPolygon mp;
  addPolygonMerging(mp, polygonOf(squareRing(0, 0, 1)));
  addPolygonMerging(mp, polygonOf(squareRing(10, 0, 1)));
  ASSERT_EQ(mp.size(), 2u);  // touches nothing: appended

  addPolygonMerging(mp, polygonOf(squareRing(1, 0, 1)));  // shares an edge with the first
  ASSERT_EQ(mp.size(), 2u);
  EXPECT_EQ(mp[0].outer()[0].x(), 10.0);
  EXPECT_DOUBLE_EQ(bg::area(mp[1]), 2.0);

  GeoMultiPolygon three;
  addPolygonMerging(three, polygonOf(squareRing(0, 0, 1)));
  addPolygonMerging(three, polygonOf(squareRing(50, 50, 1)));
  addPolygonMerging(three, polygonOf(squareRing(2, 0, 1)));
  addPolygonMerging(three, polygonOf(squareRing(60, 60, 1)));
  addPolygonMerging(three, polygonOf(ringOf({{1, 0}, {1, 1}, {2, 1}, {2, 0}, {1, 0}})));  // bridges both
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].outer()[0].x(), 50.0);
  EXPECT_EQ(three[1].outer()[0].x(), 60.0);
  EXPECT_DOUBLE_EQ(bg::area(three[2]), 3.0);
}

TEST(MergingMultiPolygon, JoinsWhatAddingEachInTurnWouldJoin) {
  struct Case {
    const char *name;
    std::vector<GeoPolygon> polygons;
  };
  const std::vector<Case> cases = {
      {"apart", {polygonOf(squareRing(0, 0, 1)), polygonOf(squareRing(5, 5, 1))}},
      {"sharing an edge", {polygonOf(squareRing(0, 0, 1)), polygonOf(squareRing(1, 0, 1))}},
      {"touching at a corner", {polygonOf(squareRing(0, 0, 1)), polygonOf(squareRing(1, 1, 1))}},
      {"overlapping", {polygonOf(squareRing(0, 0, 2)), polygonOf(squareRing(1, 1, 2))}},
      {"nested", {polygonOf(squareRing(0, 0, 4)), polygonOf(squareRing(1, 1, 1))}},
      {"a bridge between two",
       {polygonOf(squareRing(0, 0, 1)), polygonOf(squareRing(2, 0, 1)), polygonOf(squareRing(1, 0, 1))}},
      {"a row",
       {polygonOf(squareRing(0, 0, 1)), polygonOf(squareRing(1, 0, 1)), polygonOf(squareRing(2, 0, 1)),
        polygonOf(squareRing(3, 0, 1)), polygonOf(squareRing(9, 9, 1))}},
  };
  // The cases lie on grid corners, so both forms of adding are compared:
  // on grid corners they are joined by their edges where they only share
  // borders, and by the overlay where they overlap or nest.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GeoMultiPolygon inTurn;
    MergingMultiPolygon merging, onGrid;
    for (const GeoPolygon &polygon : c.polygons) {
      addPolygonMerging(inTurn, polygon);
      merging.add(polygon);
      onGrid.addOnGridCorners(polygon);
    }
    for (const GeoMultiPolygon &joined : {merging.take(), onGrid.take()}) {
      EXPECT_EQ(joined.size(), inTurn.size());
      EXPECT_DOUBLE_EQ(bg::area(joined), bg::area(inTurn));
      EXPECT_TRUE(bg::is_valid(joined));
    }
  }
}

TEST(MergingMultiPolygon, PolygonsOnGridCornersAreMadeValidBeforeTheyAreJoined) {
  // Two squares joined at the corner (2,2) as one ring touching itself, and
  // beside the upper one a square sharing its edge x = 4.
  MergingMultiPolygon merging;
  merging.addOnGridCorners(polygonOf(ringOf({{0, 0}, {0, 2}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 0}, {0, 0}})));
  merging.addOnGridCorners(polygonOf(squareRing(4, 2, 2)));
  merging.addOnGridCorners(polygonOf(ringOf({{10, 0}, {11, 1}, {12, 2}, {10, 0}})));  // no area
  const GeoMultiPolygon joined = merging.take();
  EXPECT_DOUBLE_EQ(bg::area(joined), 12.0);
  EXPECT_EQ(joined.size(), 2u);
  EXPECT_TRUE(bg::is_valid(joined));
}

TEST(FindRingCrossings, FindsATouchingPointThatTheIndexBoxesRoundAway) {
  // The segment P-Q starts exactly on the segment A-B (the library's
  // segment test agrees), but its box only touches A-B at a corner, where
  // the library's box test rounds to "disjoint". The filler pieces give the
  // index enough segments to put P-Q in a node of its own box.
  const GeoPoint A(0.10000000000000001, 0.89999999999999991), B(0.30000000000000004, 0.29999999999999999);
  const GeoPoint P(0.20000000000000001, 0.59999999999999998), Q(0, 0.59999999999999998);
  GeoRing ring;
  auto piece = [&](GeoPoint from, GeoPoint to, int steps) {
    for (int k = 0; k < steps; ++k) {
      const double t = double(k) / steps;
      ring.push_back(GeoPoint(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t));
    }
  };
  ring.push_back(A);
  piece(B, GeoPoint(1, 0.3), 1);
  piece(GeoPoint(1, 0.3), GeoPoint(1, -1), 1);
  piece(GeoPoint(1, -1), GeoPoint(-1, -1), 1);
  piece(GeoPoint(-1, -1), GeoPoint(0.2, -0.9), 1);
  piece(GeoPoint(0.2, -0.9), P, 1);
  const std::size_t touching = ring.size();  // the segment P-Q
  ring.push_back(P);
  piece(Q, GeoPoint(-0.5, 0.5), 11);
  piece(GeoPoint(-0.5, 0.5), GeoPoint(-0.5, 0.9), 11);
  piece(GeoPoint(-0.5, 0.9), GeoPoint(0, 0.9), 11);
  ring.push_back(A);
  ASSERT_TRUE(bg::intersects(GeoSegment(A, B), GeoSegment(P, Q)));

  RingCrossings crossings;
  findRingCrossings(ring, crossings);
  const RingNodeKey landing{touching, 0.0, 0, false};  // P-Q is crossed at its start
  EXPECT_EQ(crossings.unvisitedCrossings.count(landing), 1u);
}

TEST(RepairPolygon, CoordinatesTooLargeForTheOverlayAreRefused) {
  // Near 1e15 the overlay's integer arithmetic overflows; the repair fails
  // the polygon as an out_of_range before the library sees it.
  GeoRing hole = squareRing(4, 4, 1e15);
  std::reverse(hole.begin(), hole.end());
  const GeoPolygon polygons[] = {polygonOf(squareRing(0, 0, 1e15)), polygonOf(squareRing(0, 0, 10), {hole})};
  for (const GeoPolygon &polygon : polygons) {
    GeoMultiPolygon out;
    try {
      repairPolygon(polygon, out, kMinimumArea);
      ADD_FAILURE() << "no exception";
    } catch (const UnusableCoordinateError &e) {
      EXPECT_STREQ(e.what(), "coordinate beyond 1e6 degrees");
    }
    EXPECT_TRUE(out.empty());
  }
}
