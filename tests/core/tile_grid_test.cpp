/*
 * Checks how coordinates become whole tile-grid numbers: the rounding on its own, then positions
 * on a tile, whose edges must land on 0 and 4096.
 */
#include "core/tile_grid.h"

#include <gtest/gtest.h>

#include <limits>

TEST(FloorToInt32, FloorsAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{2.7, 2},          {-3.2, -4},         {-0.5, -1},       {4096.0, 4096},
               {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {inf, INT32_MAX}, {std::nan(""), 0}};
  for (const Case &c : cases) EXPECT_EQ(floorToInt32(c.in), c.out) << c.in;
}

TEST(TileGrid, CornersOfTheTile) {
  const TileBounds bounds(TileXY(1, 1), 1);
  EXPECT_EQ(tileGridX(bounds, bounds.lonLeft), 0);
  EXPECT_EQ(tileGridY(bounds, bounds.latpTop), 0);
  EXPECT_EQ(tileGridX(bounds, bounds.lonRight), 4096);
  EXPECT_EQ(tileGridY(bounds, bounds.latpBottom), 4096);
  // Half a pixel west of the edge is -0.5, which floors to -1; truncation would give 0.
  EXPECT_EQ(tileGridX(bounds, bounds.lonLeft - bounds.pixelWidth * 0.5), -1);
}
