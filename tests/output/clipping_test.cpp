/*
 * Checks how lines, polygons and points are cut to one sample tile. Two boxes matter: a clip box
 * slightly larger than the tile decides what is kept, and a much larger extended box limits how
 * far kept geometry may reach. The first tests call the line and polygon clippers directly; the
 * later ones go through clipObjectGeometry, which picks a clipper by geometry kind and turns away
 * unusable coordinates. Shapes are written as fractions of the tile, so 0 to 1 is inside and 1.5
 * is half a tile beyond the edge.
 */
#include "output/clipping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/output/sample_tile.h"
#include "tests/support/geometry_literals.h"

namespace bg = boost::geometry;

namespace {

using namespace sample_tile;
GeoLine lineAt(std::initializer_list<XY> fractions) { return through<GeoLine>(fractions, at); }
GeoRing ringAt(std::initializer_list<XY> fractions) { return through<GeoRing>(fractions, at); }

// Compares exactly, including the starting vertex and the direction. bg::equals would accept a
// ring that starts elsewhere, and would so miss the reordering that the tests below look for.
bool samePoints(const GeoRing &a, const GeoRing &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].x() != b[i].x() || a[i].y() != b[i].y()) return false;
  return true;
}

}  // namespace

// The tile is 4096 grid units wide. The west side lies two tile widths out at -8192; the east side
// lies at 4096 + 4096 × 0.9998779296875 = 4096 + 4095.5 = 8191.5. Grid y grows southward while
// latp grows northward, so the box's maximum y is matched with -8192 and its minimum y with
// 8191.5.
TEST(ExtendedClipBox, SpansMinus8192To8191AndAHalfOnTheGrid) {
  const GeoBox box = extendedClipBox(kTile);
  EXPECT_NEAR((box.min_corner().x() - kTile.lonLeft) / kTile.pixelWidth, -8192.0, 1e-6);
  EXPECT_NEAR((box.max_corner().x() - kTile.lonLeft) / kTile.pixelWidth, 8191.5, 1e-6);
  EXPECT_NEAR((kTile.latpTop - box.max_corner().y()) / kTile.pixelHeight, -8192.0, 1e-6);
  EXPECT_NEAR((kTile.latpTop - box.min_corner().y()) / kTile.pixelHeight, 8191.5, 1e-6);
  // These two are compared exactly, so even a different order of the arithmetic in extendedClipBox
  // may fail here.
  EXPECT_EQ(box.max_corner().x(), kTile.lonRight + kW * 0.9998779296875);
  EXPECT_EQ(box.min_corner().y(), kTile.latpBottom - kH * 0.9998779296875);
}

// The clip box is the tile grown by 0.005 on each side. A part is a run of consecutive segments
// that touch it. In "leaves and returns" the middle segment, at x 1.5, misses and splits the line
// in two. In the corner case both segments meet the box only at (-0.005, -0.005), and that touch
// is enough to keep them as one part.
TEST(ClipLinestring, RunsOfSegmentsThatTouchTheClipBox) {
  struct Case {
    const char *name;
    GeoLine line;
    std::size_t parts;
  } cases[] = {
      {"every segment misses", lineAt({{-0.5, 0.5}, {-0.5, 2}, {1.5, 2}}), 0},
      {"leaves and returns", lineAt({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 0.9}}), 2},
      {"crosses with both ends outside", lineAt({{-0.5, 0.5}, {1.5, 0.5}}), 1},
      {"a lone point between misses is dropped", lineAt({{-0.5, 2}, {-0.6, 1.5}, {1.5, 1.5}}), 0},
      {"touches the clip box corner", lineAt({{-0.5, 0.5}, {-0.005, -0.005}, {-0.5, -0.5}}), 1},
      {"empty", GeoLine(), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clipLinestring(c.line, kTile).size(), c.parts);
  }
}

// A kept segment is not cut at the clip box. The end at -1.5 lies within the extended box, which
// reaches -2, and stays as it is; the ends at -3 and 4 are cut to -2 and to 1 +
// kExtendedClipFraction.
TEST(ClipLinestring, FarEndsAreCutAtTheExtendedBox) {
  const GeoMultiLine near = clipLinestring(lineAt({{-1.5, 0.5}, {0.5, 0.5}}), kTile);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_DOUBLE_EQ(near[0].front().x(), kTile.lonLeft - 1.5 * kW);  // unchanged

  const GeoMultiLine far = clipLinestring(lineAt({{-3, 0.5}, {4, 0.5}}), kTile);
  ASSERT_EQ(far.size(), 1u);
  // Checked with ASSERT because front() and back() below need a part that has points.
  ASSERT_EQ(far[0].size(), 2u);
  EXPECT_DOUBLE_EQ(far[0].front().x(), kTile.lonLeft - 2 * kW);
  EXPECT_DOUBLE_EQ(far[0].back().x(), kTile.lonRight + kW * kExtendedClipFraction);
}

TEST(ClipLinestring, StoredLinesAreReadInPlace) {
  // This line leaves the tile and returns, so the comparison covers the split into parts as well
  // as the points.
  const GeoLine line = lineAt({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 0.9}});
  const StoredLinestring stored = toStoredLinestring(line);
  EXPECT_TRUE(bg::equals(clipLinestring(stored, kTile), clipLinestring(line, kTile)));
}

// A polygon inside the tile keeps its area. One that crosses the edge is cut further out, so that
// the cut does not show near the tile.
TEST(ClipMultiPolygon, GrowsTheClipBoxForCrossingEdges) {
  GeoMultiPolygon inside;
  inside.push_back(polygonOf(ringAt({{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}})));
  EXPECT_DOUBLE_EQ(bg::area(clipMultiPolygon(inside, kTile)), bg::area(inside));

  struct Case {
    double eastVertex;  // in tile widths from the west edge
    // The vertex at 1.5 survives, which a cut at 1.005 would not allow. The vertex at 4.0 is
    // beyond the extended box, so the growth stops there and the polygon ends at its east side.
    double expectedMaxX;
  } cases[] = {{1.5, kTile.lonLeft + 1.5 * kW}, {4.0, kTile.lonRight + kW * kExtendedClipFraction}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.eastVertex);
    GeoMultiPolygon triangle;
    triangle.push_back(polygonOf(ringAt({{0.2, 0.2}, {0.2, 0.8}, {c.eastVertex, 0.5}, {0.2, 0.2}})));
    const GeoMultiPolygon clipped = clipMultiPolygon(triangle, kTile);
    ASSERT_EQ(clipped.size(), 1u);
    const GeoBox envelope = bg::return_envelope<GeoBox>(clipped[0].outer());
    EXPECT_DOUBLE_EQ(envelope.max_corner().x(), c.expectedMaxX);
  }
}

TEST(ClipMultiPolygon, PolygonsWithinTheTileKeepTheRingsTheIntersectionKeeps) {
  // Expected rings as the library's intersection with the clipping
  // rectangle gives them: untouched polygons come back point for point, in
  // their order. A ring without area or turned the wrong way beside a single
  // polygon becomes that polygon's hole, and a hole larger than its polygon
  // leaves nothing.
  const GeoRing square = ringAt({{0.2, 0.2}, {0.2, 0.4}, {0.4, 0.4}, {0.4, 0.2}, {0.2, 0.2}});
  const GeoRing triangle = ringAt({{0.6, 0.6}, {0.7, 0.9}, {0.9, 0.6}, {0.6, 0.6}});
  const GeoRing hole = ringAt({{0.25, 0.25}, {0.35, 0.25}, {0.35, 0.35}, {0.25, 0.35}, {0.25, 0.25}});
  // All its points share one y, so its area is zero.
  const GeoRing flat = ringAt({{0.6, 0.1}, {0.7, 0.1}, {0.8, 0.1}, {0.6, 0.1}});
  // The triangle above in the opposite direction. Its area is 0.045 of the tile against 0.04 for
  // the square, so as a hole it is larger than the polygon it would belong to, and the expected
  // result is empty.
  const GeoRing reversed = ringAt({{0.6, 0.6}, {0.9, 0.6}, {0.7, 0.9}, {0.6, 0.6}});
  // Its east side on the clipping box's edge (the tile grown by 1/200): the
  // library cuts it and starts the ring where it meets the edge.
  const GeoRing atTheEdge = ringAt({{0.6, 0.1}, {0.6, 0.3}, {1.005, 0.3}, {1.005, 0.1}, {0.6, 0.1}});
  // The corners of atTheEdge, starting from its third vertex instead of its first.
  const GeoRing cutAtTheEdge = ringAt({{1.005, 0.3}, {1.005, 0.1}, {0.6, 0.1}, {0.6, 0.3}, {1.005, 0.3}});
  struct Case {
    const char *name;
    std::vector<GeoPolygon> polygons;
    std::vector<GeoPolygon> kept;
  } cases[] = {
      {"two polygons", {polygonOf(square), polygonOf(triangle)}, {polygonOf(square), polygonOf(triangle)}},
      {"a polygon with a hole", {polygonOf(square, {hole})}, {polygonOf(square, {hole})}},
      {"a ring without area", {polygonOf(square), polygonOf(flat)}, {polygonOf(square, {flat})}},
      {"a ring turned the wrong way", {polygonOf(reversed), polygonOf(square)}, {}},
      {"a ring on the clipping box's edge", {polygonOf(atTheEdge)}, {polygonOf(cutAtTheEdge)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GeoMultiPolygon input, expected;
    input.assign(c.polygons.begin(), c.polygons.end());
    expected.assign(c.kept.begin(), c.kept.end());
    const GeoMultiPolygon clipped = clipMultiPolygon(input, kTile);
    // The sizes must agree before the loop indexes both lists; the same holds for the inner rings
    // below.
    ASSERT_EQ(clipped.size(), expected.size());
    for (std::size_t i = 0; i < clipped.size(); ++i) {
      EXPECT_TRUE(samePoints(clipped[i].outer(), expected[i].outer())) << bg::wkt(clipped[i]);
      ASSERT_EQ(clipped[i].inners().size(), expected[i].inners().size());
      for (std::size_t j = 0; j < clipped[i].inners().size(); ++j)
        EXPECT_TRUE(samePoints(clipped[i].inners()[j], expected[i].inners()[j])) << bg::wkt(clipped[i]);
    }
  }
}

TEST(ClipObjectGeometry, DispatchesOnTheGeometryKind) {
  const StoredLinestring line = toStoredLinestring(lineAt({{-0.5, 0.5}, {1.5, 0.5}}));
  GeoMultiPolygon square;
  square.push_back(polygonOf(ringAt({{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}})));
  const StoredMultiPolygon polygons = toStoredMultiPolygon(square);
  const GeoPoint centre = at(0.5, 0.5);
  // Point objects hold coordinates multiplied by 1e7, unlike the line and polygon objects here,
  // and the clipped point comes back in plain degrees.
  const GeoPoint scaledCentre(centre.x() * 1e7, centre.y() * 1e7);
  // Two tile widths east of the centre, so 2.5 widths from the west edge and outside the tile.
  const GeoPoint scaledFar(centre.x() * 1e7 + 1e7 * kW * 2, centre.y() * 1e7);

  // Objects take their geometry by address, so the stored shapes are locals that outlive them.
  const OutputObject lineObject(OutputGeometryType::LINESTRING, 0, 1, &line, nullptr);
  EXPECT_EQ(boost::get<GeoMultiLine>(clipObjectGeometry(lineObject, kTile)).size(), 1u);
  const OutputObject polygonObject(OutputGeometryType::POLYGON, 0, 2, &polygons, nullptr);
  EXPECT_EQ(boost::get<GeoMultiPolygon>(clipObjectGeometry(polygonObject, kTile)).size(), 1u);
  const OutputObject pointObject(OutputGeometryType::POINT, 0, 3, &scaledCentre, nullptr);
  EXPECT_NEAR(boost::get<GeoPoint>(clipObjectGeometry(pointObject, kTile)).x(), centre.x(), 1e-7);
  const OutputObject farPoint(OutputGeometryType::POINT, 0, 4, &scaledFar, nullptr);
  // A point outside the tile comes back as an empty GeoMultiLine, not as a GeoPoint. boost::get
  // throws when the variant holds another type, so this line checks the type too.
  EXPECT_TRUE(boost::get<GeoMultiLine>(clipObjectGeometry(farPoint, kTile)).empty());

  // The kind alone decides: the line is usable, yet the value 7 must end in the exception.
  const OutputObject unknown(OutputGeometryType(7), 0, 5, &line, nullptr);
  try {
    clipObjectGeometry(unknown, kTile);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Invalid output geometry");
  }
}

TEST(ClipObjectGeometry, UnusableCoordinatesClipToNothingWithAReport) {
  // The overlay rescales coordinates to integers: a NaN there, or a range
  // like 1e15, is undefined behaviour (the sanitizer build shows none), and
  // 1e300 overflows its conversion. None of them reaches the library.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const GeoPoint inside = at(0.5, 0.5);
  struct Case {
    const char *name;
    GeoPoint corner;
    const char *reason;
  } cases[] = {
      {"NaN", GeoPoint(nan, inside.y()), "non-finite coordinate"},
      {"infinite", GeoPoint(inside.x(), -inf), "non-finite coordinate"},
      {"near 1e15", GeoPoint(1e15, 1e15), "coordinate beyond 1e6 degrees"},
      {"1e300", GeoPoint(-1e300, inside.y()), "coordinate beyond 1e6 degrees"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GeoMultiPolygon polygon;
    polygon.push_back(polygonOf(ringAt({{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}})));
    // Only the third vertex is replaced. The first and last still match, so the ring stays closed
    // and the coordinate is the one thing wrong with it.
    polygon[0].outer()[2] = c.corner;
    const StoredMultiPolygon storedPolygon = toStoredMultiPolygon(polygon);
    const StoredLinestring storedLine = toStoredLinestring(GeoLine{at(0.2, 0.2), c.corner, at(0.8, 0.8)});
    const OutputObject polygonObject(OutputGeometryType::POLYGON, 0, 77, &storedPolygon, nullptr);
    const OutputObject lineObject(OutputGeometryType::LINESTRING, 0, 78, &storedLine, nullptr);

    // Both calls share one capture, so the expected text also fixes their order and shows that
    // each object is reported once, with its own kind and id. Two bad coordinates in one vertex,
    // as in "near 1e15", still give a single report.
    testing::internal::CaptureStderr();
    const GeoShape clippedPolygon = clipObjectGeometry(polygonObject, kTile);
    const GeoShape clippedLine = clipObjectGeometry(lineObject, kTile);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Geometry out of range OutputGeometryType::POLYGON: 77,") + c.reason +
                  "\nGeometry out of range OutputGeometryType::LINESTRING: 78," + c.reason + "\n");
    // The empty result keeps the type that belongs to the object's kind.
    EXPECT_TRUE(boost::get<GeoMultiPolygon>(clippedPolygon).empty());
    EXPECT_TRUE(boost::get<GeoMultiLine>(clippedLine).empty());
  }
}
