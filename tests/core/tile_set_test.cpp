/*
 * Checks which tiles a line passes through and how a set of tiles is filled column by column.
 * Lines are built from tile centres, so each case can be written as tile numbers, and results are
 * sorted before they are compared.
 */
#include "core/tile_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Sorting makes the comparison independent of the order in which the set is iterated.
std::vector<TileXY> sorted(const TileSet &tiles) {
  std::vector<TileXY> v(tiles.begin(), tiles.end());
  std::sort(v.begin(), v.end());
  return v;
}

// The centre of a tile at zoom 3, as a (longitude, latp) point.
GeoPoint centreOf(TileXY t) {
  // Zoom 3 has 8 tiles a side, each 45 wide. Tile (2, 3) gives (-67.5, 22.5), as y counts down
  // from the north.
  const double size = 360.0 / 8;
  return GeoPoint(-180.0 + (t.x + 0.5) * size, 180.0 - (t.y + 0.5) * size);
}

std::vector<TileXY> tilesAlong(std::vector<TileXY> vertices) {
  GeoLine line;
  for (TileXY t : vertices) line.push_back(centreOf(t));
  TileSet tiles;
  addTilesAlongLine(line, 3, tiles);
  return sorted(tiles);
}

}  // namespace

TEST(AddTilesAlongLine, Walks) {
  using V = std::vector<TileXY>;
  EXPECT_EQ(tilesAlong({}), V{});
  EXPECT_EQ(tilesAlong({{2, 3}}), (V{{2, 3}}));
  EXPECT_EQ(tilesAlong({{2, 3}, {2, 3}}), (V{{2, 3}}));
  // The line enters column 1 at y 0.75, row 1 at x 1.5 and column 2 at y 1.25, hence these four
  // tiles.
  EXPECT_EQ(tilesAlong({{0, 0}, {2, 1}}), (V{{0, 0}, {1, 0}, {1, 1}, {2, 1}}));
  // An exact corner crossing lists both side tiles.
  EXPECT_EQ(tilesAlong({{0, 0}, {1, 1}}), (V{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(tilesAlong({{1, 1}, {0, 0}}), (V{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  // Major axis y, walking north-west.
  EXPECT_EQ(tilesAlong({{1, 2}, {0, 0}}), (V{{0, 0}, {0, 1}, {1, 1}, {1, 2}}));
  // Two segments.
  EXPECT_EQ(tilesAlong({{0, 0}, {0, 2}, {1, 2}}), (V{{0, 0}, {0, 1}, {0, 2}, {1, 2}}));
}

TEST(AddTilesAlongLine, PointsInOneTileGiveThatTile) {
  GeoLine line{GeoPoint(10.1, 10.1), GeoPoint(10.2, 10.3)};
  TileSet tiles;
  addTilesAlongLine(line, 3, tiles);
  EXPECT_EQ(tiles.size(), 1u);
}

TEST(FillTileColumns, FillsEachColumnBetweenItsEnds) {
  TileSet tiles{{3, 2}, {3, 6}, {4, 4}};
  fillTileColumns(tiles);
  EXPECT_EQ(sorted(tiles), (std::vector<TileXY>{{3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {4, 4}}));

  // Columns are filled separately, so the gap between y 0 and y 5 adds nothing.
  TileSet first{{0, 0}, {1, 5}};
  fillTileColumns(first);
  EXPECT_EQ(first.size(), 2u);

  // The whole 16-bit range, both ends included: a 16-bit counter would wrap to 0 before it could
  // pass 0xFFFF.
  TileSet edge{{0, 0}, {0, 0xFFFF}};
  fillTileColumns(edge);
  EXPECT_EQ(edge.size(), 0x10000u);
}
