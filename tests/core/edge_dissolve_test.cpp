/*
 * Checks that polygons on the integer grid which share borders but no interior are joined into
 * what the library's union gives, and that polygons sharing interior are refused. The members are
 * passed with a list of indexes saying which of them to join, and the result comes back through
 * the last argument. Results are converted with gridPlaneOf before they are measured against the
 * library.
 */
#include "core/edge_dissolve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "tests/support/library_union.h"

namespace bg = boost::geometry;

namespace {

// Exterior rings run with positive area on the grid (y down).
TileRing square(int32_t x, int32_t y, int32_t size) {
  // The first corner is not repeated at the end; rings on the grid are left open and gridPlaneOf
  // closes them.
  return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

TilePolygon squarePolygon(int32_t x, int32_t y, int32_t size) { return TilePolygon{square(x, y, size), {}}; }

// Sums the holes over all polygons, because a union may spread them over several shells.
std::size_t holeCount(const GeoMultiPolygon &polygons) {
  std::size_t holes = 0;
  for (const GeoPolygon &polygon : polygons) holes += polygon.inners().size();
  return holes;
}

}  // namespace

TEST(DissolveSharedEdges, JoinsPolygonsThatOnlyShareBordersAsTheirUnion) {
  struct Case {
    const char *name;
    TileMultiPolygon members;
  };
  // The block is 2 by 2 squares with no gap; the frame is 3 by 3 without its centre, so its union
  // has area 800 and one hole.
  TileMultiPolygon block, frame;
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t j = 0; j < 2; ++j) block.push_back(squarePolygon(10 * i, 10 * j, 10));
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      if (i != 1 || j != 1) frame.push_back(squarePolygon(10 * i, 10 * j, 10));
  const std::vector<Case> cases = {
      {"sharing an edge", {squarePolygon(0, 0, 10), squarePolygon(10, 0, 10)}},
      {"four around a corner they all share", block},
      {"a frame of eight around a hole", frame},
      {"touching at a corner only", {squarePolygon(0, 0, 10), squarePolygon(10, 10, 10)}},
      {"a hole that touches the outside at a corner",
       {squarePolygon(0, 0, 10), squarePolygon(10, 0, 10), squarePolygon(20, 0, 10), squarePolygon(0, 10, 10),
        squarePolygon(20, 10, 10), squarePolygon(0, 20, 10), squarePolygon(10, 20, 10)}},
      {"one touching the rest at two corners around a gap",
       {squarePolygon(0, 0, 10), squarePolygon(10, 0, 10), squarePolygon(20, 10, 10), squarePolygon(0, 10, 10),
        squarePolygon(0, 20, 10), squarePolygon(10, 20, 10)}},
      {"a hole filled by a polygon",
       {TilePolygon{square(0, 0, 30), {{{10, 10}, {10, 20}, {20, 20}, {20, 10}}}}, squarePolygon(10, 10, 10)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> group(c.members.size());
    // The group lists every member by its position: 0, 1, 2 and so on.
    std::iota(group.begin(), group.end(), std::size_t(0));
    TileMultiPolygon dissolved;
    ASSERT_TRUE(dissolveSharedEdges(c.members, group, dissolved));
    EXPECT_TRUE(isValidOnGrid(dissolved));
    const GeoMultiPolygon joined = gridPlaneOf(dissolved), expected = libraryUnionInTurn(c.members);
    EXPECT_TRUE(bg::is_valid(joined));
    // Area, polygon count and hole count are compared instead of the points, since equal shapes
    // may start their rings at different corners. The counts also tell apart shapes of equal area,
    // such as a gap closed by corner touches and a true hole.
    EXPECT_DOUBLE_EQ(bg::area(joined), bg::area(expected));
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_EQ(holeCount(joined), holeCount(expected));
  }
}

// Neighbours on either side of a border run their common edge in opposite directions, but two
// copies of one square run it in the same direction, so their edges do not cancel in pairs. Nested
// squares 30 and 5 wide that touch nowhere have no common edge at all, yet must be refused too.
TEST(DissolveSharedEdges, RefusesPolygonsThatShareInterior) {
  struct Case {
    const char *name;
    TileMultiPolygon members;
  };
  const std::vector<Case> cases = {
      {"overlapping", {squarePolygon(0, 0, 10), squarePolygon(5, 5, 10)}},
      {"the same square twice", {squarePolygon(0, 0, 10), squarePolygon(0, 0, 10)}},
      {"one inside the other", {squarePolygon(0, 0, 30), squarePolygon(10, 10, 5)}},
      {"inside, sharing part of the border", {squarePolygon(0, 0, 30), squarePolygon(0, 0, 5)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TileMultiPolygon dissolved;
    EXPECT_FALSE(dissolveSharedEdges(c.members, {0, 1}, dissolved));
  }
}
