#include "output/geometry_encoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/verbose.h"
#include "tests/support/geometry_literals.h"

namespace {

using Commands = std::vector<uint32_t>;

Commands commandsOf(const vector_tile::Tile_Feature &feature) {
  return Commands(feature.geometry().begin(), feature.geometry().end());
}

const TileBounds kTile(TileXY(8, 5), 4);

// The geometry point at the centre of grid cell (tx, ty) of kTile.
GeoPoint cell(double tx, double ty) {
  return GeoPoint(kTile.lonLeft + (tx + 0.5) * kTile.pixelWidth, kTile.latpTop - (ty + 0.5) * kTile.pixelHeight);
}

GeoRing cellRing(std::initializer_list<XY> cells) {
  GeoRing ring;
  for (const XY &c : cells) ring.push_back(cell(c.first, c.second));
  return ring;
}

GeoLine cellLine(std::initializer_list<XY> cells) {
  GeoLine line;
  for (const XY &c : cells) line.push_back(cell(c.first, c.second));
  return line;
}

// Encodes shape into a feature of a one-layer tile, then serialises the tile
// and reads the feature back with the schema classes.
vector_tile::Tile_Feature encoded(const GeoShape &shape, double tolerance = 0.0) {
  vector_tile::Tile tile;
  vector_tile::Tile_Layer *layer = tile.add_layers();
  layer->set_name("test");
  layer->set_version(2);
  GeometryCommandEncoder encoder(kTile, *layer->add_features(), tolerance);
  boost::apply_visitor(encoder, shape);
  vector_tile::Tile decoded;
  EXPECT_TRUE(decoded.ParseFromString(tile.SerializeAsString()));
  return decoded.layers(0).features(0);
}

}  // namespace

TEST(ZigzagEncode, WorkedValues) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0},          {-1, 1},          {1, 2}, {-2, 3},
                                                {INT32_MAX, 4294967294u}, {INT32_MIN, 4294967295u}};
  for (const auto &c : cases) EXPECT_EQ(zigzagEncode(c.first), c.second) << c.first;
}

TEST(AppendPathCommands, WorkedPaths) {
  struct Case {
    const char *name;
    std::vector<TilePoint> points;
    bool closed;
    Commands expected;  // empty: nothing written
    TileCursor cursorAfter;
  } cases[] = {
      {"one point", {{1, 1}}, false, {}, {7, 7}},
      {"two equal points", {{1, 1}, {1, 1}}, false, {}, {7, 7}},
      {"open path", {{1, 1}, {3, 4}, {3, 4}, {6, 4}}, false, {9, 2, 2, 18, 4, 6, 6, 0}, {6, 4}},
      {"A, B, A is written whole", {{1, 1}, {2, 1}, {1, 1}}, false, {9, 2, 2, 18, 2, 0, 1, 0}, {1, 1}},
      {"closed ring", {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true, {9, 0, 0, 18, 20, 0, 0, 20, 15}, {10, 10}},
      {"closed ring of one LineTo", {{0, 0}, {10, 0}, {0, 0}}, true, {}, {7, 7}},
      {"closed ring with a repeat", {{0, 0}, {5, 5}, {5, 5}, {0, 0}}, true, {}, {7, 7}},
      {"closed ring keeps two LineTo", {{0, 0}, {5, 5}, {5, 5}, {9, 0}, {0, 0}}, true, {9, 0, 0, 18, 10, 10, 8, 9, 15},
       {9, 0}},
      // A ring never ends on its own start before ClosePath.
      {"ring returning to its start", {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {0, 0}}, true,
       {9, 0, 0, 18, 20, 0, 0, 20, 15}, {10, 10}},
      {"ring left with one LineTo after that", {{0, 0}, {10, 0}, {0, 0}, {0, 0}}, true, {}, {7, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vector_tile::Tile_Feature feature;
    feature.add_geometry(99);  // what the feature held stays, path or not
    TileCursor cursor{0, 0};
    if (c.expected.empty()) cursor = TileCursor{7, 7};
    const bool wrote = appendPathCommands(c.points, feature, cursor, c.closed);
    EXPECT_EQ(wrote, !c.expected.empty());
    Commands expected{99};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(commandsOf(feature), expected);
    EXPECT_EQ(cursor, c.cursorAfter);
  }
}

TEST(AppendPathCommands, MoveToIsRelativeToTheCursor) {
  vector_tile::Tile_Feature feature;
  TileCursor cursor{INT32_MAX, -3};
  ASSERT_TRUE(appendPathCommands({{INT32_MIN, 0}, {INT32_MIN + 1, 0}}, feature, cursor, false));
  // INT32_MIN - INT32_MAX wraps to 1.
  EXPECT_EQ(commandsOf(feature), (Commands{9, 2, 6, 10, 2, 0}));
}

TEST(GeometryCommandEncoder, PointsInsideTheClipBoxOnly) {
  const vector_tile::Tile_Feature inside = encoded(cell(5, 7));
  EXPECT_EQ(commandsOf(inside), (Commands{9, 10, 14}));
  EXPECT_EQ(inside.type(), vector_tile::Tile_GeomType_POINT);

  const vector_tile::Tile_Feature outside = encoded(cell(-100, 7));
  EXPECT_TRUE(commandsOf(outside).empty());
  EXPECT_FALSE(outside.has_type());
}

TEST(GeometryCommandEncoder, LinesShareOneCursor) {
  GeoMultiLine lines;
  lines.push_back(cellLine({{1, 1}, {1, 1}}));  // writes nothing
  lines.push_back(cellLine({{2, 2}, {4, 2}}));
  lines.push_back(cellLine({{5, 5}, {5, 6}}));
  const vector_tile::Tile_Feature feature = encoded(lines);
  EXPECT_EQ(commandsOf(feature), (Commands{9, 4, 4, 10, 4, 0, 9, 2, 6, 10, 0, 2}));
  EXPECT_EQ(feature.type(), vector_tile::Tile_GeomType_LINESTRING);

  const vector_tile::Tile_Feature single = encoded(cellLine({{3, 3}}));
  EXPECT_TRUE(commandsOf(single).empty());
  EXPECT_EQ(single.type(), vector_tile::Tile_GeomType_LINESTRING);
}

TEST(GeometryCommandEncoder, LinesAreSimplifiedOnlyWithATolerance) {
  const GeoLine line = cellLine({{0, 0}, {10, 0.4}, {20, 0}});
  EXPECT_EQ(commandsOf(encoded(line)).size(), 8u);
  EXPECT_EQ(commandsOf(encoded(line, kTile.pixelWidth)), (Commands{9, 0, 0, 10, 40, 0}));
}

TEST(GeometryCommandEncoder, PolygonsWriteHolesOnlyAfterTheirOuterRing) {
  GeoMultiPolygon mp;
  GeoPolygon collapsed;
  collapsed.outer() = cellRing({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  collapsed.inners().push_back(cellRing({{1, 1}, {2, 1}, {2, 2}, {1, 1}}));
  mp.push_back(collapsed);
  GeoPolygon square;
  square.outer() = cellRing({{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  square.inners().push_back(cellRing({{12, 12}, {12, 14}, {14, 14}, {14, 12}, {12, 12}}));
  mp.push_back(square);
  const vector_tile::Tile_Feature feature = encoded(mp);
  EXPECT_EQ(commandsOf(feature), (Commands{9, 20, 20, 26, 20, 0, 0, 20, 19, 0, 15,  // outer
                                           9, 4, 15, 26, 0, 4, 4, 0, 0, 3, 15}));    // hole
  EXPECT_EQ(feature.type(), vector_tile::Tile_GeomType_POLYGON);
}

TEST(GeometryCommandEncoder, PolygonsAreSnappedOnlyWithATolerance) {
  // Two squares 0.4 pixels apart: snapped onto the grid they share an edge
  // and merge into one ring.
  GeoMultiPolygon mp;
  const double w = kTile.pixelWidth, h = kTile.pixelHeight;
  const GeoPoint o = cell(100, 100);
  auto box = [&](double x0, double x1) {
    GeoPolygon p;
    p.outer() = ringOf({{o.x() + x0 * w, o.y() - 0.1 * h},
                        {o.x() + x0 * w, o.y() + 10.1 * h},
                        {o.x() + x1 * w, o.y() + 10.1 * h},
                        {o.x() + x1 * w, o.y() - 0.1 * h},
                        {o.x() + x0 * w, o.y() - 0.1 * h}});
    return p;
  };
  mp.push_back(box(0, 10.05));
  mp.push_back(box(10.45, 20));
  auto moveTos = [](const Commands &c) {
    int n = 0;
    for (std::size_t i = 0; i < c.size();) {
      if (c[i] == kMoveToOnce) ++n;
      i += (c[i] & 7) == 7 ? 1 : 1 + 2 * (c[i] >> 3);
    }
    return n;
  };
  EXPECT_EQ(moveTos(commandsOf(encoded(mp))), 2);
  EXPECT_EQ(moveTos(commandsOf(encoded(mp, w))), 1);
}

TEST(GeometryCommandEncoder, VerboseValidityLines) {
  GeoMultiPolygon bowTie;
  bowTie.push_back(polygonOf(cellRing({{0, 0}, {0, 10}, {30, 0}, {30, 30}, {0, 0}})));
  verboseOutput = true;
  testing::internal::CaptureStdout();
  encoded(bowTie);
  const std::string invalid = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  GeoMultiPolygon square;
  square.push_back(polygonOf(cellRing({{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}})));
  encoded(square);
  const std::string valid = testing::internal::GetCapturedStdout();
  verboseOutput = false;
  EXPECT_EQ(invalid, "output multipolygon has self-intersections\ninput multipolygon has self-intersections\n");
  EXPECT_EQ(valid, "");
}
