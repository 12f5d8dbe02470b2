#include "core/grid_union.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/library_union.h"

namespace bg = boost::geometry;

namespace {

// Exterior rings run with positive area on the grid (y down).
TilePolygon rectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  return TilePolygon{{{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}, {}};
}

std::vector<std::size_t> all(std::size_t count) {
  std::vector<std::size_t> group(count);
  std::iota(group.begin(), group.end(), std::size_t(0));
  return group;
}

}  // namespace

TEST(UnionOnGrid, RectanglesGiveTheLibrarysUnionExactly) {
  // Rectangles cross only at grid corners, so nothing is rounded: the
  // union must be the library's, to the last cell, however they overlap,
  // nest, touch or leave holes.
  std::mt19937 random(18);
  std::uniform_int_distribution<int32_t> corner(0, 12), side(1, 6);
  int joined = 0;
  for (int trial = 0; trial < 500; ++trial) {
    TileMultiPolygon members;
    for (int k = 2 + int(random() % 6); k > 0; --k)
      members.push_back(rectangle(corner(random), corner(random), side(random), side(random)));
    const GeoMultiPolygon expected = libraryUnionInTurn(members);
    TileMultiPolygon result;
    if (!unionOnGrid(members, all(members.size()), result)) continue;  // the overlay will join them
    ++joined;
    const GeoMultiPolygon got = gridPlaneOf(result);
    ASSERT_TRUE(bg::is_valid(got)) << "trial " << trial;
    ASSERT_DOUBLE_EQ(bg::area(got), bg::area(expected)) << "trial " << trial;
    ASSERT_EQ(got.size(), expected.size()) << "trial " << trial;
  }
  EXPECT_GT(joined, 400);
}

TEST(UnionOnGrid, JoinsABorderSharedWithoutSharedCorners) {
  // The edges cannot cancel: the corners of the smaller square lie inside
  // an edge of the larger.
  const TileMultiPolygon members = {rectangle(0, 0, 20, 20), rectangle(20, 5, 10, 10)};
  TileMultiPolygon dissolved;
  ASSERT_TRUE(unionOnGrid(members, {0, 1}, dissolved));
  ASSERT_EQ(dissolved.size(), 1u);
  EXPECT_TRUE(dissolved[0].holes.empty());
  EXPECT_DOUBLE_EQ(bg::area(gridPlaneOf(dissolved)), 500.0);
}

TEST(UnionOnGrid, CrossingsAreRoundedToTheGrid) {
  // Two triangles crossing between grid corners: the result is valid and
  // within a cell of the union along its border.
  const TileMultiPolygon members = {TilePolygon{{{0, 0}, {10, 3}, {3, 10}}, {}},
                                    TilePolygon{{{5, 0}, {9, 9}, {0, 5}}, {}}};
  TileMultiPolygon result;
  ASSERT_TRUE(unionOnGrid(members, {0, 1}, result));
  const GeoMultiPolygon got = gridPlaneOf(result), expected = libraryUnionInTurn(members);
  EXPECT_TRUE(bg::is_valid(got));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_NEAR(bg::area(got), bg::area(expected), bg::perimeter(expected));
}
