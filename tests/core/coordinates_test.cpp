/*
 * Checks the map from longitude and latitude to projected latitude, to tile numbers and back to
 * tile edges. A latitude is projected first and handed to tileOfPoint in that form, while
 * longitude goes in as plain degrees. TileBounds runs the other way, from a tile number and zoom
 * to edges in degrees, projected latitudes, margins and a clip box. Rows grow southwards, so
 * latpTop is greater than latpBottom.
 */
#include "core/coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

TEST(Projection, WorkedValues) {
  EXPECT_NEAR(projectLatitude(0.0), 0.0, 1e-14);
  // Latitudes are held to a limit before projecting, since the pole itself would project to
  // infinity. The limit gives about 180.103, just past the 180 that marks the edge of the tile
  // grid.
  EXPECT_EQ(projectLatitude(90.0), projectLatitude(85.06));
  EXPECT_DOUBLE_EQ(projectLatitude(85.06), 180.10292682030524);
  EXPECT_DOUBLE_EQ(projectLatitude(-90.0), -180.10292682030524);
  GeoPoint p(0.0, 180.0);
  // The GeoPoint form works in place and changes y only.
  unprojectLatitude(p);
  EXPECT_DOUBLE_EQ(p.y(), 85.05112877980659);
  EXPECT_EQ(p.x(), 0.0);
  EXPECT_NEAR(unprojectLatitude(projectLatitude(51.5)), 51.5, 1e-12);
}

TEST(TileXY, KeyOrderAndHash) {
  const TileXY t(3, 7);
  // The column fills the low 16 bits and the row the high 16, so (3, 7) gives 3 + 7 * 65536 =
  // 458755.
  EXPECT_EQ(t.key(), 3u | (7u << 16));
  EXPECT_EQ(TileXY::fromKey(t.key()), t);
  // The column is compared first and the row only breaks ties, so (1, 9) comes before (2, 0).
  EXPECT_TRUE(TileXY(1, 9) < TileXY(2, 0));
  EXPECT_TRUE(TileXY(2, 0) < TileXY(2, 1));
  EXPECT_FALSE(TileXY(2, 1) < TileXY(2, 1));
  // FNV-1a of the 16-bit value 0 is the basis folded with two zero bytes.
  const uint64_t h0 = (((0xcbf29ce484222325ULL ^ 0) * 0x100000001b3ULL) ^ 0) * 0x100000001b3ULL;
  EXPECT_EQ(TileXYHash::fnv1a16(0), h0);
  EXPECT_EQ(TileXYHash()(TileXY(5, 5)), 0u);  // h(x) XOR h(y)
  EXPECT_NE(TileXYHash()(TileXY(1, 2)), TileXYHash()(TileXY(1, 3)));
}

TEST(TileOfPoint, ZoomsAndEdgesClampIntoTheGrid) {
  struct Case {
    double lon, lat;
    unsigned zoom;
    uint16_t x, y;
  } cases[] = {
      {0.0, 0.0, 0, 0, 0},
      {0.0, 0.0, 1, 1, 1},
      {-180.0, 85.0, 2, 0, 0},
      {179.999, -85.0, 2, 3, 3},
      {180.0, 0.0, 14, 16383, 8192},  // longitude 180 stays in the last column
      {200.0, 0.0, 3, 7, 4},
      {-200.0, 0.0, 3, 0, 4},
      {0.0, 85.06, 14, 8192, 0},       // beyond the grid's north edge: top row
      {0.0, -85.06, 14, 8192, 16383},  // and its south edge: bottom row
      {13.4, 52.5, 16, 35207, 21498},
  };
  for (const Case &c : cases) {
    // For longitude 200 at zoom 3, (200 + 180) / 360 * 8 is about 8.4, which is held to the last
    // column, 7.
    const TileXY t = tileOfPoint(c.lon, projectLatitude(c.lat), c.zoom);
    EXPECT_EQ(t.x, c.x) << c.lon << "," << c.lat << " z" << c.zoom;
    EXPECT_EQ(t.y, c.y) << c.lon << "," << c.lat << " z" << c.zoom;
  }
  // NaN passes through ordinary range comparisons and converting it to an integer is undefined, so
  // it needs a defined column, here 0.
  EXPECT_EQ(tileColumn(std::nan(""), 5), 0);
}

TEST(TileBounds, ZoomZeroTile) {
  const TileBounds b(TileXY(0, 0), 0);
  EXPECT_EQ(b.lonLeft, -180.0);
  EXPECT_EQ(b.lonRight, 180.0);
  EXPECT_NEAR(b.latTop, 85.0511, 1e-4);
  EXPECT_NEAR(b.latBottom, -85.0511, 1e-4);
  EXPECT_EQ(b.pixelWidth, 360.0 / 4096.0);
  // The margin is 1/200 of the tile's width: 360 / 200 = 1.8, which puts the clip box at -181.8
  // and 181.8.
  EXPECT_EQ(b.lonMargin, 1.8);
  EXPECT_NEAR(b.latpTop, 180.0, 1e-9);
  EXPECT_NEAR(b.latpMargin, 1.8, 1e-9);
  EXPECT_EQ(b.clipBox.min_corner().x(), -181.8);
  EXPECT_EQ(b.clipBox.max_corner().x(), 181.8);
  EXPECT_EQ(b.zoom, 0u);
}

TEST(TileBounds, LastColumnAndRowReachTheWorldEdge) {
  // The right edge belongs to column 65536, which 16 bits cannot hold; wrapped to 0 it would land
  // at -180.
  const TileBounds b(TileXY(65535, 65535), 16);
  EXPECT_EQ(b.lonRight, 180.0);
  EXPECT_NEAR(b.latpBottom, -180.0, 1e-9);
  EXPECT_LT(b.lonLeft, b.lonRight);
}

TEST(TileBounds, InsetBoxLiesStrictlyInsideTheTile) {
  const TileBounds b(TileXY(5, 9), 4);
  const GeoBox inset = b.insetTileBox();
  const double w = b.lonRight - b.lonLeft, h = b.latpTop - b.latpBottom;
  // The inset is half of a 1/4096 step of the tile on each side.
  EXPECT_DOUBLE_EQ(inset.min_corner().x(), b.lonLeft + w / 8192);
  EXPECT_DOUBLE_EQ(inset.max_corner().y(), b.latpTop - h / 8192);
  // A box that only touches the tile's east edge does not meet the inset box.
  const GeoBox touching(GeoPoint(b.lonRight, b.latpBottom), GeoPoint(b.lonRight + 1, b.latpTop));
  EXPECT_FALSE(boost::geometry::intersects(inset, touching));
  const GeoBox overlapping(GeoPoint(b.lonRight - w / 100, b.latpBottom), GeoPoint(b.lonRight + 1, b.latpTop));
  EXPECT_TRUE(boost::geometry::intersects(inset, overlapping));
}
