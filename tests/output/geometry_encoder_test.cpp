#include "output/geometry_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/polygon_repair.h"
#include "core/verbose.h"
#include "tests/output/sample_tile.h"
#include "tests/support/geometry_literals.h"

namespace bg = boost::geometry;

namespace {

using Commands = std::vector<uint32_t>;

Commands commandsOf(const vector_tile::Tile_Feature &feature) {
  return Commands(feature.geometry().begin(), feature.geometry().end());
}

using sample_tile::kTile;

GeoPoint cell(double tx, double ty) { return gridCellCentre(kTile, tx, ty); }
GeoRing cellRing(std::initializer_list<XY> cells) { return through<GeoRing>(cells, cell); }
GeoLine cellLine(std::initializer_list<XY> cells) { return through<GeoLine>(cells, cell); }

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

// A point given in pixels of bounds' grid, y counted downward from the top.
GeoPoint pixelOf(const TileBounds &bounds, double px, double py) {
  return GeoPoint(bounds.lonLeft + px * bounds.pixelWidth, bounds.latpTop - py * bounds.pixelHeight);
}
GeoRing pixelRing(const TileBounds &bounds, std::initializer_list<XY> pixels) {
  return through<GeoRing>(pixels, [&](double px, double py) { return pixelOf(bounds, px, py); });
}

// The rings of a polygon feature as a decoder reads them: grid points, each
// ring closed by repeating its first point.
using GridRing = std::vector<std::pair<int64_t, int64_t>>;
std::vector<GridRing> decodedRings(const vector_tile::Tile_Feature &feature) {
  std::vector<GridRing> rings;
  int64_t x = 0, y = 0;
  auto delta = [](uint32_t z) { return int64_t(int32_t((z >> 1) ^ (0u - (z & 1)))); };
  for (int i = 0; i < feature.geometry_size();) {
    const uint32_t command = feature.geometry(i++);
    const uint32_t id = command & 7, count = command >> 3;
    if (id == 7) {
      rings.back().push_back(rings.back().front());
      continue;
    }
    for (uint32_t k = 0; k < count; ++k, i += 2) {
      x += delta(feature.geometry(i));
      y += delta(feature.geometry(i + 1));
      if (id == 1) rings.emplace_back();
      rings.back().emplace_back(x, y);
    }
  }
  return rings;
}

// The surveyor's formula in grid coordinates (y down), as decoders apply it:
// positive for an exterior ring, negative for a hole.
int64_t doubledArea(const GridRing &ring) {
  int64_t sum = 0;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    sum += ring[i - 1].first * ring[i].second - ring[i].first * ring[i - 1].second;
  }
  return sum;
}

// The decoded rings as polygons in the plane with y upward (exterior rings
// clockwise, as the geometry model has them), for the validity test.
GeoMultiPolygon decodedPolygons(const vector_tile::Tile_Feature &feature) {
  GeoMultiPolygon polygons;
  for (const GridRing &ring : decodedRings(feature)) {
    GeoRing flipped;
    for (const auto &p : ring) flipped.push_back(GeoPoint(double(p.first), -double(p.second)));
    if (doubledArea(ring) > 0) {
      polygons.emplace_back();
      polygons.back().outer() = std::move(flipped);
    } else if (!polygons.empty()) {
      polygons.back().inners().push_back(std::move(flipped));
    }
  }
  return polygons;
}

}  // namespace

TEST(ZigzagEncode, WorkedValues) {
  const std::pair<int32_t, uint32_t> cases[] =
      {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT32_MAX, 4294967294u}, {INT32_MIN, 4294967295u}};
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
      {"closed ring keeps two LineTo",
       {{0, 0}, {5, 5}, {5, 5}, {9, 0}, {0, 0}},
       true,
       {9, 0, 0, 18, 10, 10, 8, 9, 15},
       {9, 0}},
      // A ring never ends on its own start before ClosePath.
      {"ring returning to its start",
       {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {0, 0}},
       true,
       {9, 0, 0, 18, 20, 0, 0, 20, 15},
       {10, 10}},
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
  EXPECT_EQ(commandsOf(feature), (Commands{9, 20, 20, 26, 20, 0, 0, 20, 19, 0, 15,     // outer
                                           9, 4,  15, 26, 0,  4, 4, 0,  0,  3, 15}));  // hole
  EXPECT_EQ(feature.type(), vector_tile::Tile_GeomType_POLYGON);
}

TEST(GeometryCommandEncoder, PolygonsThatTheGridMakesShareAnEdgeBecomeOne) {
  // Two squares 0.4 pixels apart: on the grid they share an edge and merge
  // into one ring; snapped when there is a tolerance, and without one
  // joined by the repair, since parts of one multipolygon must not share
  // an edge.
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
  EXPECT_EQ(moveTos(commandsOf(encoded(mp))), 1);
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

TEST(GeometryCommandEncoder, SnappedVerticesKeepTheRowSnappingChose) {
  // In this tile, latpTop - 586 pixel heights floors back into row 585; a
  // triangle one pixel tall with its lower vertex in row 586 must still
  // write that row, or it collapses into a line.
  const TileBounds z14(TileXY(8192, 6000), 14);
  GeoMultiPolygon triangle;
  triangle.push_back(polygonOf(pixelRing(z14, {{100.5, 585.5}, {110.5, 585.5}, {105.5, 586.5}, {100.5, 585.5}})));
  vector_tile::Tile_Feature feature;
  GeometryCommandEncoder encoder(z14, feature, 0.5 * z14.pixelWidth);
  encoder.encodeMultiPolygon(triangle);
  EXPECT_EQ(commandsOf(feature), (Commands{9, 200, 1170, 18, 20, 0, 9, 2, 15}));
}

TEST(GeometryCommandEncoder, RingsThatCollapseOnTheGridAreNotWritten) {
  // Pixel coordinates floor to the grid points named in each comment; the
  // flipped triangle has area +0.24 px as drawn and -0.5 once floored.
  const GeoRing collinear = pixelRing(kTile, {{10.2, 10.1}, {20.5, 10.3}, {30.9, 10.6}, {10.2, 10.1}});      // row 10
  const GeoRing twoPoints = pixelRing(kTile, {{5.2, 5.5}, {6.2, 5.5}, {5.8, 5.6}, {6.5, 5.4}, {5.2, 5.5}});  // A B A B
  const GeoRing flipped = pixelRing(kTile, {{41.5, 41.7}, {40.7, 43.9}, {41.1, 42.2}, {41.5, 41.7}});
  GeoRing flippedHole = pixelRing(kTile, {{61.5, 61.7}, {60.7, 63.9}, {61.1, 62.2}, {61.5, 61.7}});
  std::reverse(flippedHole.begin(), flippedHole.end());  // -0.24 px as drawn (a hole), +0.5 floored
  const GeoRing square = pixelRing(kTile, {{50.5, 50.5}, {70.5, 50.5}, {70.5, 70.5}, {50.5, 70.5}, {50.5, 50.5}});
  const GeoRing hole = pixelRing(kTile, {{42.5, 42.5}, {42.5, 44.5}, {44.5, 44.5}, {44.5, 42.5}, {42.5, 42.5}});
  const Commands squareCommands{9, 100, 100, 26, 40, 0, 0, 40, 39, 0, 15};
  struct Case {
    const char *name;
    GeoMultiPolygon polygons;
    Commands expected;
  } cases[] = {
      {"collinear exterior", {polygonOf(collinear)}, {}},
      {"two distinct points", {polygonOf(twoPoints)}, {}},
      {"flipped exterior takes its hole", {polygonOf(flipped, {hole})}, {}},
      {"flipped hole", {polygonOf(square, {flippedHole})}, squareCommands},
      {"next polygon still written", {polygonOf(collinear), polygonOf(square)}, squareCommands},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const vector_tile::Tile_Feature feature = encoded(c.polygons);
    EXPECT_EQ(commandsOf(feature), c.expected);
    EXPECT_EQ(feature.type(), vector_tile::Tile_GeomType_POLYGON);
  }
}

TEST(GeometryCommandEncoder, PolygonsThatSnappingMakesInvalidAreRepaired) {
  // A valid octagon under three pixels across (a random one, rounded to
  // hundredths of a pixel): snapped, its ring passes twice through one grid
  // point.
  const GeoRing octagon = pixelRing(kTile, {{101.13, 100.68},
                                            {100.80, 100.83},
                                            {100.27, 101.47},
                                            {99.83, 101.01},
                                            {99.97, 100.45},
                                            {100.29, 100.07},
                                            {100.71, 99.99},
                                            {101.22, 100.13},
                                            {101.13, 100.68}});
  GeoMultiPolygon input{polygonOf(octagon)};
  bg::correct(input);
  ASSERT_TRUE(bg::is_valid(input));
  const vector_tile::Tile_Feature feature = encoded(input, 0.5 * kTile.pixelWidth);
  const GeoMultiPolygon written = decodedPolygons(feature);
  std::string reason;
  EXPECT_TRUE(bg::is_valid(written, reason)) << reason;
  EXPECT_FALSE(written.empty());
}

namespace {

// A node position as the reader stores it: (longitude, latp) in units of
// 1e-7 degree.
using StoredPosition = std::pair<int64_t, int64_t>;
GeoRing storedRing(std::initializer_list<StoredPosition> positions) {
  GeoRing ring;
  for (const StoredPosition &p : positions) ring.push_back(GeoPoint(double(p.first) / 1e7, double(p.second) / 1e7));
  return ring;
}

}  // namespace

TEST(GeometryCommandEncoder, WrittenPolygonsAreValidOnTheGrid) {
  // Each input is the smallest found that one step of writing broke (the
  // decoded feature was not valid before); the decoded feature must now be
  // valid as a whole and keep an area.
  const TileBounds z14(TileXY(8192, 6000), 14);
  const double halfPixel = 0.5;
  // Two buildings of the union_28 extract, valid as mapped, that flooring
  // to the grid at zoom 14 (no simplification) made cross themselves; their
  // node positions as the reader stored them.
  const GeoRing way434808408 = storedRing({{-773472734, 259119580},
                                           {-773471533, 259119527},
                                           {-773471570, 259118693},
                                           {-773471549, 259118692},
                                           {-773472771, 259118746},
                                           {-773472734, 259119580}});
  const GeoRing way189382544 = storedRing({{-765847318, 427887941},
                                           {-765847182, 427885312},
                                           {-765847151, 427884680},
                                           {-765847402, 427884667},
                                           {-765847418, 427884990},
                                           {-765847649, 427884978},
                                           {-765847752, 427887048},
                                           {-765847979, 427887037},
                                           {-765847967, 427886792},
                                           {-765847973, 427886792},
                                           {-765848028, 427887905},
                                           {-765847318, 427887941}});
  // Two holes that snapping makes overlap: their union has corners between
  // grid points, and floored the merged hole touches itself.
  GeoPolygon touchingHole = polygonOf(
      pixelRing(z14, {{100, 100}, {120, 100}, {120, 120}, {100, 120}, {100, 100}}),
      {pixelRing(z14,
                 {{110.324, 110.062}, {110.462, 106.827}, {106.916, 109.154}, {107.645, 111.609}, {110.324, 110.062}}),
       pixelRing(z14, {{112.679, 113.498}, {109.920, 110.710}, {109.483, 112.533}, {112.679, 113.498}})});
  bg::correct(touchingHole);
  // A self-crossing ring on grid points whose repaired parts, put on the
  // grid and joined again, cross where the join cut them between grid points.
  const GeoRing rejoinedParts =
      pixelRing(z14, {{100.5, 101.5}, {107.5, 103.5}, {101.5, 105.5}, {103.5, 101.5}, {102.5, 102.5}, {100.5, 101.5}});
  // Two triangles of one feature, apart as drawn, that overlap once floored.
  GeoMultiPolygon overlapping{
      polygonOf(pixelRing(z14, {{100.902, 102.587}, {103.685, 100.802}, {103.519, 101.863}, {100.902, 102.587}})),
      polygonOf(pixelRing(z14, {{102.900, 101.211}, {100.354, 100.663}, {101.956, 100.815}, {102.900, 101.211}}))};
  bg::correct(overlapping);
  // A ring on grid points that the repair itself leaves touching itself.
  const GeoRing adversarial =
      pixelRing(z14, {{104.5, 100.5}, {103.5, 101.5}, {100.5, 102.5}, {105.5, 100.5}, {100.5, 104.5}, {104.5, 100.5}});

  struct Case {
    const char *name;
    TileBounds bounds;
    GeoMultiPolygon input;
    double tolerancePixels;
  } cases[] = {
      {"building 434808408", TileBounds(TileXY(4671, 7012), 14), {polygonOf(way434808408)}, 0.0},
      {"building 189382544", TileBounds(TileXY(4706, 6244), 14), {polygonOf(way189382544)}, 0.0},
      {"hole made to touch itself by snapping", z14, {touchingHole}, halfPixel},
      {"repaired parts that cross when rejoined", z14, {polygonOf(rejoinedParts)}, halfPixel},
      {"parts that overlap after rounding", z14, overlapping, 0.0},
      {"ring the repair leaves invalid, simplified", z14, {polygonOf(adversarial)}, halfPixel},
      {"ring the repair leaves invalid, not simplified", z14, {polygonOf(adversarial)}, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vector_tile::Tile_Feature feature;
    GeometryCommandEncoder encoder(c.bounds, feature, c.tolerancePixels * c.bounds.pixelWidth);
    encoder.encodeMultiPolygon(c.input);
    const GeoMultiPolygon written = decodedPolygons(feature);
    std::string reason;
    EXPECT_TRUE(bg::is_valid(written, reason)) << reason;
    EXPECT_GT(bg::area(written), 0.0);
    EXPECT_FALSE(encoder.leftOutInvalidParts());
  }
}

TEST(GeometryCommandEncoder, TheRepairOfTheAdversarialRingIsNotValidByItself) {
  // Why the encoder tests again after repairing: this ring's repair cuts a
  // loop that passes twice through a crossing point.
  GeoPolygon ring = polygonOf(ringOf({{4, 0}, {3, -1}, {0, -2}, {5, 0}, {0, -4}, {4, 0}}));
  GeoMultiPolygon repaired;
  repairPolygon(ring, repaired, 1.0 / 32.0);
  EXPECT_FALSE(bg::is_valid(repaired));
}

TEST(GeometryCommandEncoder, PartsThatNoRepairMendsAreLeftOut) {
  // A scribble through grid points (found by a random search) that three
  // rounds of repair do not make valid: what is written is still valid.
  const TileBounds z14(TileXY(8192, 6000), 14);
  const GeoRing scribble = pixelRing(
      z14,
      {{107.5, 100.5}, {100.5, 107.5}, {101.5, 107.5}, {103.5, 102.5}, {100.5, 107.5}, {104.5, 100.5}, {107.5, 100.5}});
  vector_tile::Tile_Feature feature;
  GeometryCommandEncoder encoder(z14, feature, 0.0);
  encoder.encodeMultiPolygon(GeoMultiPolygon{polygonOf(scribble)});
  EXPECT_TRUE(encoder.leftOutInvalidParts());
  EXPECT_TRUE(bg::is_valid(decodedPolygons(feature)));
}

TEST(GeometryCommandEncoder, ValidPolygonsKeepTheirBytesWithAndWithoutATolerance) {
  // A square with a hole on whole cells: nothing to mend, so the same
  // commands at tolerance 0 and with a tolerance (frozen from the encoder
  // before the grid validity test existed).
  const GeoRing outer = cellRing({{10, 10}, {10, 30}, {30, 30}, {30, 10}, {10, 10}});
  const GeoRing hole = cellRing({{15, 15}, {25, 15}, {25, 25}, {15, 25}, {15, 15}});
  GeoMultiPolygon square{polygonOf(outer, {hole})};
  bg::correct(square);
  const Commands plain = commandsOf(encoded(square));
  EXPECT_EQ(plain, commandsOf(encoded(square, 0.5 * kTile.pixelWidth)));
  EXPECT_EQ(plain, (Commands{9, 20, 20, 26, 40, 0, 0, 40, 39, 0, 15, 9, 10, 29, 26, 0, 20, 20, 0, 0, 19, 15}));
}
