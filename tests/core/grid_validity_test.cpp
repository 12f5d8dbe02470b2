/*
 * Checks the validity test for multipolygons on the integer grid, the conversion to the library's
 * geometry and the search for polygons that meet. Hand-written shapes with known answers come
 * first, then coordinates at the ends of the 32-bit range, then random shapes judged by the
 * library. For the library's verdict a multipolygon goes through gridPlaneOf, which turns open
 * rings with y down into closed rings with y up. The helpers fix the turning sense of each ring,
 * on which its role as shell or hole depends.
 */
#include "core/grid_validity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// Rings are listed in the turning sense of an exterior ring (positive area,
// y down); a hole is the same list reversed.
TileRing exterior(std::initializer_list<TilePoint> points) { return TileRing(points); }
// Callers list a hole's points in the same sense as an exterior, and the reversal here gives it
// the negative area a hole needs. A list that is already reversed would come out as an exterior.
TileRing hole(std::initializer_list<TilePoint> points) {
  TileRing ring(points);
  std::reverse(ring.begin(), ring.end());
  return ring;
}
TileRing square(int32_t x, int32_t y, int32_t size) {
  return exterior({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}});
}
// squareHole(2, 3, 1) gives (2,4), (3,4), (3,3), (2,3), the order in which the hole appears in the
// text expected of gridPlaneOf.
TileRing squareHole(int32_t x, int32_t y, int32_t size) {
  return hole({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}});
}

}  // namespace

// Rings may touch at single points but may not cross or share a stretch of edge, and the interior
// of each polygon must stay in one piece. A hole may therefore touch its shell once; touching at
// both (0,0) and (30,30) cuts the interior in two. Two separate polygons may touch at several
// points, as around a gap, because each interior is still whole.
TEST(IsValidOnGrid, SimpleFeaturesRules) {
  // Expected values are the simple-features rules for a multipolygon.
  struct Case {
    const char *name;
    // Each polygon is written as its exterior followed by a list of its holes, which is often
    // empty.
    TileMultiPolygon multipolygon;
    bool valid;
  } cases[] = {
      {"square", {{square(0, 0, 10), {}}}, true},
      {"collinear points along an edge", {{exterior({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}), {}}}, true},
      {"square with a hole", {{square(0, 0, 10), {squareHole(3, 3, 4)}}}, true},
      {"hole touching its shell at a point", {{square(0, 0, 10), {hole({{0, 0}, {6, 3}, {3, 6}})}}}, true},
      {"hole touching its shell at two corners",
       {{square(0, 0, 30), {hole({{0, 0}, {20, 10}, {30, 30}, {10, 20}})}}},
       false},
      {"two holes touching their shell at one corner",
       {{square(0, 0, 30), {hole({{0, 0}, {10, 1}, {10, 4}}), hole({{0, 0}, {4, 10}, {1, 10}})}}},
       true},
      {"holes touching each other and their shell in a loop",
       {{square(0, 0, 30), {hole({{0, 0}, {8, 2}, {10, 10}, {2, 8}}), hole({{10, 10}, {28, 22}, {30, 30}, {22, 28}})}}},
       false},
      {"hole outside its shell", {{square(0, 0, 10), {squareHole(20, 20, 4)}}}, false},
      {"hole crossing its shell", {{square(0, 0, 10), {squareHole(8, 3, 4)}}}, false},
      {"hole inside another hole", {{square(0, 0, 30), {squareHole(5, 5, 20), squareHole(10, 10, 5)}}}, false},
      {"holes touching at a point", {{square(0, 0, 30), {squareHole(5, 5, 5), squareHole(10, 10, 5)}}}, true},
      {"hole cutting the interior in two",
       {{square(0, 0, 30), {hole({{0, 15}, {15, 10}, {30, 15}, {15, 20}})}}},
       false},
      {"self-crossing ring", {{exterior({{0, 0}, {20, 0}, {0, 10}, {5, 10}}), {}}}, false},
      {"ring touching its own edge", {{exterior({{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}), {}}}, false},
      {"ring through one point twice",
       {{exterior({{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 10}, {0, 10}}), {}}},
       false},
      {"spike", {{exterior({{0, 0}, {10, 0}, {10, 10}, {12, 12}, {10, 10}, {0, 10}}), {}}}, false},
      {"polygons touching at a corner", {{square(0, 0, 10), {}}, {square(10, 10, 10), {}}}, true},
      {"polygons sharing an edge", {{square(0, 0, 10), {}}, {square(10, 0, 10), {}}}, false},
      {"overlapping polygons", {{square(0, 0, 10), {}}, {square(5, 5, 10), {}}}, false},
      {"polygon inside another", {{square(0, 0, 30), {}}, {square(10, 10, 5), {}}}, false},
      {"polygon inside another's hole", {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {square(10, 10, 5), {}}}, true},
      {"polygon over another's hole", {{square(0, 0, 30), {squareHole(10, 10, 5)}}, {square(5, 5, 20), {}}}, false},
      {"polygon touching another from inside",
       {{square(0, 0, 30), {}}, {exterior({{0, 0}, {10, 5}, {5, 10}}), {}}},
       false},
      // Polygons whose boundaries meet, decided on the integers.
      {"polygons sharing part of an edge", {{square(0, 0, 10), {}}, {square(10, 5, 10), {}}}, false},
      {"corner on another's edge from outside",
       {{square(0, 0, 10), {}}, {exterior({{10, 5}, {20, 0}, {20, 10}}), {}}},
       true},
      {"corner on another's edge from inside",
       {{square(0, 0, 10), {}}, {exterior({{10, 5}, {5, 3}, {5, 7}}), {}}},
       false},
      {"edge through another's corner from outside",
       {{square(0, 0, 10), {}}, {exterior({{5, 15}, {15, 5}, {15, 15}}), {}}},
       true},
      {"corners meeting, wedge into the other",
       {{square(0, 0, 10), {}}, {exterior({{10, 10}, {5, 8}, {20, 12}, {20, 20}}), {}}},
       false},
      {"touching at two points around a gap",
       {{exterior({{0, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 5}, {10, 5}, {10, 10}, {0, 10}}), {}},
        {exterior({{10, 10}, {20, 10}, {20, 20}, {10, 20}}), {}}},
       true},
      {"polygon in another's hole touching it",
       {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {exterior({{5, 5}, {15, 10}, {10, 15}}), {}}},
       true},
      {"polygon filling another's hole", {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {square(5, 5, 20), {}}}, false},
      {"hole of one touched from inside the other's hole",
       {{square(0, 0, 30), {squareHole(5, 5, 20)}},
        {square(10, 10, 10), {squareHole(12, 12, 4)}},
        {square(12, 12, 4), {}}},
       false},
      {"polygon touching a hole's corner from inside the shell",
       {{square(0, 0, 30), {squareHole(10, 10, 10)}}, {exterior({{10, 10}, {5, 8}, {8, 5}}), {}}},
       false},
      // Features where some parts are in contact and others are not: the
      // parts that do not touch still have to lie right.
      {"touching pair beside a polygon in another's hole",
       {{square(0, 0, 10), {}},
        {square(10, 10, 10), {}},
        {square(100, 100, 30), {squareHole(105, 105, 20)}},
        {square(110, 110, 5), {}}},
       true},
      {"touching pair beside a polygon inside another",
       {{square(0, 0, 10), {}}, {square(10, 10, 10), {}}, {square(100, 100, 30), {}}, {square(110, 110, 5), {}}},
       false},
      {"polygon over the hole of a shell that a hole touches",
       {{square(0, 0, 30), {hole({{0, 0}, {6, 3}, {3, 6}}), squareHole(10, 10, 5)}}, {square(8, 8, 10), {}}},
       false},
      {"hole touching its shell, hole of another part crossing its shell",
       {{square(0, 0, 10), {hole({{0, 0}, {6, 3}, {3, 6}})}}, {square(50, 0, 10), {squareHole(58, 3, 4)}}},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict is held against the hand-written answer first, so a mistake in the table shows
    // up as a disagreement with the library as well.
    EXPECT_EQ(isValidOnGrid(c.multipolygon), c.valid);
    // The library's own test on the same integers agrees.
    EXPECT_EQ(boost::geometry::is_valid(gridPlaneOf(c.multipolygon)), c.valid);
  }
}

// A side of the full square is 2^32 - 1 long, so the product of two sides is close to 2^64, while
// a signed 64-bit integer ends at 2^63 - 1.
TEST(IsValidOnGrid, CoordinatesAtTheEndsOfTheGridRange) {
  // Cross products of such coordinates overflow 64 bits.
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  EXPECT_TRUE(isValidOnGrid({{exterior({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}), {}}}));
  // The two diagonals cross at (-0.5, -0.5), between grid points, so the crossing shows only in
  // the signs of the cross products and not as a shared corner.
  EXPECT_FALSE(isValidOnGrid({{exterior({{lo, lo}, {hi, hi}, {hi, lo}, {lo, hi}, {lo, lo + 1}}), {}}}));
}

TEST(GridPlaneOf, ClosesRingsAndFlipsRows) {
  // Negating y turns row 2 into -2 and row 5 into -5. It also makes the exterior run clockwise
  // with y up, the sense the library expects, and each ring of four points is written with its
  // first point repeated as a fifth.
  const GeoMultiPolygon plane = gridPlaneOf({{square(1, 2, 3), {squareHole(2, 3, 1)}}});
  ASSERT_EQ(plane.size(), 1u);
  std::ostringstream text;
  text << boost::geometry::wkt(plane);
  EXPECT_EQ(text.str(), "MULTIPOLYGON(((1 -2,4 -2,4 -5,1 -5,1 -2),(2 -4,3 -4,3 -3,2 -3,2 -4)))");
  EXPECT_TRUE(boost::geometry::is_valid(plane));
}

// Two polygons form a pair when their rings touch or when one lies in the other's interior, even
// without contact. Lying apart inside a hole does not count: in the island case polygon 2 pairs
// with the island, 1, but not with the outer polygon, 0.
TEST(PolygonsThatMeet, PairsWhoseRingsMeetOrThatNest) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char *name;
    TileMultiPolygon polygons;
    // The lists are compared as vectors, so order matters: the lower index stands first in each
    // pair, whichever polygon contains the other, and the pairs ascend.
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"apart", {{square(0, 0, 10), {}}, {square(20, 0, 10), {}}}, {}},
      {"touching at a corner", {{square(0, 0, 10), {}}, {square(10, 10, 10), {}}}, {{0, 1}}},
      {"a row, the last pair listed once",
       {{square(0, 0, 10), {}}, {square(10, 0, 10), {}}, {square(20, 0, 10), {}}},
       {{0, 1}, {1, 2}}},
      {"in a hole, touching it", {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {square(5, 5, 5), {}}}, {{0, 1}}},
      {"in a hole, apart", {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {square(10, 10, 5), {}}}, {}},
      {"inside another, apart", {{square(10, 10, 5), {}}, {square(0, 0, 30), {}}}, {{0, 1}}},
      {"inside an island in a hole",
       {{square(0, 0, 30), {squareHole(5, 5, 20)}}, {square(8, 8, 14), {}}, {square(10, 10, 2), {}}},
       {{1, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(polygonsThatMeet(c.polygons), c.expected);
  }
}

TEST(IsValidOnGrid, AgreesWithTheLibraryOnRandomTouchingParts) {
  // Triangles and quadrilaterals on a grid of 7 × 7 points, as exteriors
  // and holes, touch, cross and nest in every way the written rings can.
  std::mt19937 random(7);
  // Both ends are included, which gives the 7 values per axis. So small a range makes shared
  // corners and overlapping edges frequent.
  std::uniform_int_distribution<int32_t> coordinate(0, 6);
  // Draws rings until one can serve in the role asked for. Random corners may repeat, lie on one
  // line or turn the wrong way, and such draws are thrown away.
  const auto randomRing = [&](bool asHole) {
    for (;;) {
      TileRing ring;
      // Three or four corners.
      const int corners = 3 + int(random() % 2);
      for (int k = 0; k < corners; ++k) ring.push_back({coordinate(random), coordinate(random)});
      if (asHole) std::reverse(ring.begin(), ring.end());
      // The role is tested on the written form of the ring, the same form that is returned.
      if (keepsItsRole(writtenRing(ring), asHole ? RingRole::hole : RingRole::exterior)) return writtenRing(ring);
    }
  };
  int valid = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    // One or two polygons, each with up to two holes. Nothing keeps the holes inside their shells,
    // so misplaced ones are tested as well.
    TileMultiPolygon multipolygon(1 + random() % 2);
    for (TilePolygon &polygon : multipolygon) {
      polygon.exterior = randomRing(false);
      for (int h = int(random() % 3); h > 0; --h) polygon.holes.push_back(randomRing(true));
    }
    // The library's answer is the reference here; no expected value is written by hand.
    const bool expected = boost::geometry::is_valid(gridPlaneOf(multipolygon));
    valid += expected;
    // Stops at the first disagreement. The generator's seed is fixed, so the trial number leads
    // back to the same shape with the same standard library.
    ASSERT_EQ(isValidOnGrid(multipolygon), expected) << "trial " << trial;
  }
  // Without this count the test could pass on invalid shapes alone, which a function that always
  // returns false would satisfy.
  EXPECT_GT(valid, 100);  // the valid ones are tested too
}
