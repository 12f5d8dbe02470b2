// GCC 12 reports Boost.Geometry's rescale factor as maybe used uninitialized
// after inlining in optimised builds; it is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/topology_simplify.h"

#include <gtest/gtest.h>

#include "tests/support/geometry_literals.h"

namespace bg = boost::geometry;

namespace {

GeoRing counterClockwise(GeoRing ring) {
  std::reverse(ring.begin(), ring.end());
  return ring;
}

bool ringHolds(const GeoRing &ring, XY point) {
  return std::any_of(ring.begin(), ring.end(),
                     [&](const GeoPoint &p) { return p.x() == point.first && p.y() == point.second; });
}

// A tile whose grid has pixels of size 1 with its north-west corner at (0, 0).
TileBounds unitPixelBounds() {
  TileBounds bounds(TileXY(0, 0), 0);
  bounds.lonLeft = 0.0;
  bounds.latpTop = 0.0;
  bounds.pixelWidth = 1.0;
  bounds.pixelHeight = 1.0;
  return bounds;
}

// A 10 × 12 outline whose top edge carries a shallow bump at (5, 10.25):
// 0.25 from the shortcut (0,10)-(8,10), and not on the bounding box.
const GeoRing kBumpedOutline = ringOf({{0, 0}, {0, 10}, {5, 10.25}, {8, 10}, {8, 12}, {10, 12}, {10, 0}, {0, 0}});

}  // namespace

TEST(SimplifyRing, KeepsVerticesOnTheBoxAndShortRings) {
  const SegmentIndex none;
  const GeoRing square = squareRing(0, 0, 1);
  EXPECT_EQ(simplifyRingKeepingTopology(square, 100.0, none).size(), 5u);
  const GeoRing two = ringOf({{0, 0}, {1, 1}});
  EXPECT_EQ(simplifyRingKeepingTopology(two, 100.0, none).size(), 2u);
}

TEST(SimplifyRing, RemovesOnlyVerticesStrictlyWithinTheTolerance) {
  const SegmentIndex none;
  struct Case {
    double tolerance;
    bool bumpKept;
  } cases[] = {{0.25, true}, {0.2, true}, {0.3, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tolerance);
    const GeoRing out = simplifyRingKeepingTopology(kBumpedOutline, c.tolerance, none);
    EXPECT_EQ(ringHolds(out, {5, 10.25}), c.bumpKept);
    EXPECT_EQ(out.size(), kBumpedOutline.size() - (c.bumpKept ? 0 : 1));
    EXPECT_EQ(out.front().x(), out.back().x());
  }
}

TEST(SimplifyPolygon, AShortcutTouchingAHoleKeepsTheVertex) {
  const GeoRing hole = counterClockwise(ringOf({{3, 9}, {4, 10}, {5, 9}, {3, 9}}));
  const GeoPolygon withHole = simplifyPolygonKeepingTopology(polygonOf(kBumpedOutline, {hole}), 0.5);
  EXPECT_TRUE(ringHolds(withHole.outer(), {5, 10.25}));
  ASSERT_EQ(withHole.inners().size(), 1u);
  EXPECT_LT(bg::area(withHole.inners()[0]), 0.0);  // counter-clockwise again

  const GeoPolygon without = simplifyPolygonKeepingTopology(polygonOf(kBumpedOutline), 0.5);
  EXPECT_FALSE(ringHolds(without.outer(), {5, 10.25}));
}

TEST(SimplifyPolygon, AHoleShortcutTouchingTheOuterRingKeepsTheVertex) {
  // The hole's vertex (6, 3.25) lies 0.25 from its shortcut (8,3)-(2,3); a
  // notch of the outer ring reaches up to (6, 3) and touches that shortcut.
  const GeoRing hole = counterClockwise(ringOf({{2, 3}, {2, 5}, {8, 5}, {8, 3}, {6, 3.25}, {2, 3}}));
  const GeoRing notched = ringOf({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {6, 3}, {0, 0}});
  struct Case {
    const char *name;
    GeoRing outer;
    bool vertexKept;
  } cases[] = {{"notched outer ring", notched, true}, {"plain square", squareRing(0, 0, 10), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const GeoPolygon out = simplifyPolygonKeepingTopology(polygonOf(c.outer, {hole}), 1.0);
    ASSERT_EQ(out.inners().size(), 1u);
    EXPECT_EQ(ringHolds(out.inners()[0], {6, 3.25}), c.vertexKept);
  }
}

TEST(SimplifyPolygon, SmallRingsAreDropped) {
  const GeoRing tinyHole = counterClockwise(squareRing(5, 5, 0.1));  // perimeter 0.4
  const GeoPolygon holeDropped = simplifyPolygonKeepingTopology(polygonOf(squareRing(0, 0, 10), {tinyHole}), 0.2);
  EXPECT_EQ(holeDropped.outer().size(), 5u);
  EXPECT_TRUE(holeDropped.inners().empty());

  // Perimeter 4 is not above 3 × 4/3; the polygon goes, hole and all.
  const GeoPolygon gone = simplifyPolygonKeepingTopology(polygonOf(squareRing(0, 0, 1)), 4.0 / 3.0);
  EXPECT_TRUE(gone.outer().empty());
  EXPECT_TRUE(gone.inners().empty());
  EXPECT_FALSE(simplifyPolygonKeepingTopology(polygonOf(squareRing(0, 0, 1)), 1.3).outer().empty());
}

TEST(SimplifyPolygon, OverlappingHolesBecomeOne) {
  const GeoRing a = counterClockwise(squareRing(2, 2, 2));
  const GeoRing b = counterClockwise(squareRing(3, 3, 2));
  const GeoPolygon out = simplifyPolygonKeepingTopology(polygonOf(squareRing(0, 0, 10), {a, b}), 0.1);
  ASSERT_EQ(out.inners().size(), 1u);
  EXPECT_DOUBLE_EQ(bg::area(out), 100.0 - 7.0);
}

TEST(SnapToTileGrid, VerticesMoveToTheNorthWestCornerOfTheirPixel) {
  const TileBounds bounds = unitPixelBounds();
  GeoMultiPolygon input;
  input.push_back(polygonOf(ringOf({{2.7, -3.2}, {2.7, 0.5}, {8.2, 0.5}, {8.2, -3.2}, {2.7, -3.2}})));
  const GeoMultiPolygon out = snapToTileGrid(bounds, input);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(ringHolds(out[0].outer(), {2, -3}));
  EXPECT_TRUE(ringHolds(out[0].outer(), {8, 1}));

  GeoMultiPolygon outside;
  outside.push_back(polygonOf(ringOf({{-0.5, 0.5}, {-3.5, 0.5}, {-3.5, 3.5}, {-0.5, 3.5}, {-0.5, 0.5}})));
  const GeoMultiPolygon moved = snapToTileGrid(bounds, outside);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(ringHolds(moved[0].outer(), {-1, 1}));
}

TEST(SnapToTileGrid, PolygonsMadeToShareAnEdgeMerge) {
  GeoMultiPolygon input;
  input.push_back(polygonOf(ringOf({{0, 0}, {0, 4}, {4.6, 4}, {4.6, 0}, {0, 0}})));
  input.push_back(polygonOf(ringOf({{4.2, 0}, {4.2, 4}, {8, 4}, {8, 0}, {4.2, 0}})));
  const GeoMultiPolygon out = snapToTileGrid(unitPixelBounds(), input);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(bg::area(out), 32.0);
}

TEST(AddRingMerging, DisjointRingsStayApart) {
  std::vector<GeoRing> rings;
  addRingMerging(rings, squareRing(0, 0, 1));
  addRingMerging(rings, squareRing(5, 0, 1));
  addRingMerging(rings, squareRing(1, 0, 1));
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_DOUBLE_EQ(bg::area(rings[1]), 2.0);
}

TEST(SimplifyPolygon, NoisyCircleLosesVerticesAndStaysValid) {
  GeoRing ring;
  for (int k = 0; k < 720; ++k) {
    const double angle = -k * M_PI / 360.0;  // clockwise
    const double radius = 10.0 + 0.01 * ((k * 7919) % 11);
    ring.push_back(GeoPoint(radius * std::cos(angle), radius * std::sin(angle)));
  }
  ring.push_back(ring.front());
  GeoRing hole = squareRing(-1, -1, 2);
  std::reverse(hole.begin(), hole.end());
  const GeoPolygon out = simplifyPolygonKeepingTopology(polygonOf(ring, {hole}), 0.2);
  EXPECT_LT(out.outer().size(), ring.size() / 4);
  EXPECT_GE(out.outer().size(), 8u);
  EXPECT_TRUE(bg::is_valid(out));
}

TEST(SimplifyPolygon, AHoleInsideTheRemovedTriangleKeepsTheVertex) {
  // The vertex (5, 10.4) lies 0.4 from its shortcut (2,10)-(8,10), and the
  // hole lies wholly between the two without touching either: removing the
  // vertex would leave the hole outside the outer ring.
  const GeoRing outer = ringOf({{0, 0}, {0, 12}, {2, 12}, {2, 10}, {5, 10.4}, {8, 10}, {10, 10}, {10, 0}, {0, 0}});
  const GeoRing hole = ringOf({{3.5, 10.05}, {6.5, 10.05}, {5, 10.35}, {3.5, 10.05}});
  const GeoPolygon input = polygonOf(outer, {hole});
  ASSERT_TRUE(bg::is_valid(input));
  const GeoPolygon out = simplifyPolygonKeepingTopology(input, 0.5);
  EXPECT_TRUE(ringHolds(out.outer(), {5, 10.4}));
  ASSERT_EQ(out.inners().size(), 1u);
  EXPECT_TRUE(bg::is_valid(out));
}

TEST(SimplifyRing, AShortcutTouchingAnotherRingAtAnIndexBoxCornerKeepsTheVertex) {
  // The shortcut A-B passes exactly through P, where the other ring's
  // segments P-Q and (0.2, -0.9)-P end (the library's segment test agrees);
  // their boxes meet A-B only at that corner, where the library's box test
  // rounds to "disjoint". The filler pieces give the index inner nodes.
  const GeoPoint A(0.10000000000000001, 0.89999999999999991), B(0.30000000000000004, 0.29999999999999999);
  const GeoPoint P(0.20000000000000001, 0.59999999999999998), Q(0, 0.59999999999999998);
  const GeoRing ring{A, GeoPoint(0.25, 0.7), B, GeoPoint(1, 0.3), GeoPoint(1, 1), A};
  GeoRing other{P};
  auto piece = [&](GeoPoint from, GeoPoint to, int steps) {
    for (int k = 0; k < steps; ++k) {
      const double t = double(k) / steps;
      other.push_back(GeoPoint(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t));
    }
  };
  piece(Q, GeoPoint(-0.5, 0.5), 1);
  piece(GeoPoint(-0.5, 0.5), GeoPoint(-0.5, -0.9), 6);
  piece(GeoPoint(-0.5, -0.9), GeoPoint(0.2, -0.9), 8);
  piece(GeoPoint(0.2, -0.9), P, 1);
  other.push_back(P);
  ASSERT_TRUE(bg::intersects(GeoSegment(A, B), GeoSegment(P, Q)));
  const SegmentIndex others = segmentIndexOf(&other, &other + 1);
  EXPECT_EQ(simplifyRingKeepingTopology(ring, 0.1, others).size(), ring.size());
}
