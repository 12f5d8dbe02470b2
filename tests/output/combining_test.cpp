// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/combining.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/tile_grid.h"
#include "store/stored_geometry.h"
#include "tests/output/sample_tile.h"
#include "tests/support/geometry_literals.h"

namespace bg = boost::geometry;

namespace {

using namespace sample_tile;

// A square of side s tile widths with its south-west corner at (fx, fy).
GeoMultiPolygon squareAt(double fx, double fy, double s) {
  GeoMultiPolygon mp;
  GeoPolygon p;
  p.outer() = {at(fx, fy), at(fx, fy + s), at(fx + s, fy + s), at(fx + s, fy), at(fx, fy)};
  mp.push_back(p);
  return mp;
}

// squareAt with a square hole of side h at (hx, hy), counter-clockwise.
GeoMultiPolygon squareWithHole(double fx, double fy, double s, double hx, double hy, double h) {
  GeoMultiPolygon mp = squareAt(fx, fy, s);
  mp[0].inners().push_back({at(hx, hy), at(hx + h, hy), at(hx + h, hy + h), at(hx, hy + h), at(hx, hy)});
  return mp;
}

// Objects over stored geometries that live as long as the fixture.
struct ObjectList {
  std::deque<StoredMultiPolygon> polygons;
  std::deque<StoredLinestring> lines;
  TileObjectList objects;
  std::shared_ptr<AttributeBundle> shared = std::make_shared<AttributeBundle>();

  OutputObject &addPolygon(const GeoMultiPolygon &mp, uint64_t id, int8_t zOrder = 0) {
    polygons.push_back(toStoredMultiPolygon(mp));
    return add(OutputGeometryType::POLYGON, &polygons.back(), id, zOrder);
  }
  OutputObject &addLine(const GeoLine &line, uint64_t id) {
    lines.push_back(toStoredLinestring(line));
    return add(OutputGeometryType::LINESTRING, &lines.back(), id, 0);
  }
  OutputObject &add(OutputGeometryType type, const void *geometry, uint64_t id, int8_t zOrder) {
    return add(type, geometry, id, zOrder, shared);
  }
  OutputObject &add(OutputGeometryType type, const void *geometry, uint64_t id, int8_t zOrder,
                    const std::shared_ptr<AttributeBundle> &attributes) {
    auto *object = new OutputObject(type, 0, id, geometry, attributes);
    object->z_order = zOrder;
    objects.push_back(OutputObjectHandle(object));
    return *object;
  }
};

GeoMultiLine partsOf(std::initializer_list<GeoLine> lines) {
  GeoMultiLine ml;
  for (const GeoLine &l : lines) ml.push_back(l);
  return ml;
}

GeoLine straightLine(double y, std::size_t points, double x0 = 0.0) {
  GeoLine line;
  for (std::size_t i = 0; i < points; ++i) line.push_back(GeoPoint(x0 + double(i), y));
  return line;
}

}  // namespace

TEST(AbsorbMatchingPolygons, MergesARunOfLikeObjects) {
  ObjectList list;
  list.addPolygon(squareAt(0.1, 0.1, 0.2), 1);
  list.addPolygon(squareAt(0.3, 0.1, 0.2), 2);
  list.addPolygon(squareAt(0.5, 0.1, 0.2), 3);
  list.addPolygon(squareAt(0.7, 0.1, 0.2), 4, 1);  // another z-order ends the run
  GeoMultiPolygon shape = squareAt(0.1, 0.1, 0.2);
  auto position = list.objects.cbegin();
  absorbMatchingPolygons(position, list.objects.cend(), kTile, shape);
  EXPECT_EQ((*position)->outputId, 3u);
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_NEAR(bg::area(shape), 0.6 * 0.2 * kW * kH, 1e-12);
}

TEST(AbsorbMatchingPolygons, CoversTheAreaOfTheUnionInRunOrder) {
  // Each run is followed by a polygon of another attribute set over all of
  // it, which must neither be absorbed nor change the result. The reference
  // is the library's union of the run's polygons one by one, in order: the
  // definition of combining, not the code under test.
  // Corners are multiples of 1/64 tile, so that sums are exact and
  // polygons that touch share their coordinates exactly.
  struct Case {
    const char *name;
    std::vector<GeoMultiPolygon> run;
  };
  const auto sq = [](int x, int y, int side) { return squareAt(x / 64.0, y / 64.0, side / 64.0); };
  const auto holed = [](int x, int y, int side, int hx, int hy, int h) {
    return squareWithHole(x / 64.0, y / 64.0, side / 64.0, hx / 64.0, hy / 64.0, h / 64.0);
  };
  std::vector<Case> cases = {
      {"touching along an edge", {sq(4, 4, 8), sq(12, 4, 8), sq(4, 12, 16)}},
      {"overlapping", {sq(4, 4, 16), sq(12, 12, 16), sq(20, 2, 16)}},
      {"nested, small first and big first", {sq(24, 24, 4), sq(12, 12, 32), sq(16, 16, 4)}},
      {"disjoint", {sq(4, 4, 4), sq(32, 32, 4), sq(4, 44, 4), sq(50, 4, 4)}},
      {"touching at corners only", {sq(4, 4, 4), sq(8, 8, 4), sq(12, 4, 4)}},
      {"holes filled, crossed and kept",
       {holed(4, 4, 40, 12, 12, 20), sq(16, 16, 4), sq(28, 28, 20), holed(48, 4, 12, 52, 8, 4)}},
  };
  Case row{"many in a row, each overlapping the one before", {}};
  for (int i = 0; i < 60; ++i) row.run.push_back(sq(1 + i, 24 + (i % 7), 2));
  cases.push_back(row);
  Case grid{"a checkerboard of many, touching at corners, then a bridge", {}};
  for (int i = 0; i < 10; ++i)
    for (int j = (i % 2); j < 10; j += 2) grid.run.push_back(sq(2 + 5 * i, 2 + 5 * j, 5));
  grid.run.push_back(sq(4, 4, 44));
  cases.push_back(grid);
  Case scattered{"many scattered and a few meeting across the run", {}};
  for (int i = 0; i < 40; ++i) scattered.run.push_back(sq(2 + 6 * (i % 9), 2 + 6 * (i / 9), 3));
  scattered.run.push_back(sq(4, 3, 30));
  cases.push_back(scattered);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectList list;
    for (std::size_t i = 0; i < c.run.size(); ++i) list.addPolygon(c.run[i], 1 + i);
    const auto otherAttributes = std::make_shared<AttributeBundle>();
    list.polygons.push_back(toStoredMultiPolygon(squareAt(0.0, 0.0, 1.0)));
    list.add(OutputGeometryType::POLYGON, &list.polygons.back(), 999, 0, otherAttributes);

    GeoMultiPolygon reference = c.run[0];
    for (std::size_t i = 1; i < c.run.size(); ++i) {
      GeoMultiPolygon merged;
      bg::union_(reference, c.run[i], merged);
      reference = std::move(merged);
    }

    GeoMultiPolygon shape = c.run[0];
    auto position = list.objects.cbegin();
    absorbMatchingPolygons(position, list.objects.cend(), kTile, shape);
    EXPECT_EQ((*position)->outputId, c.run.size());  // the last of the run, whose attributes the feature takes
    EXPECT_EQ((*position)->attributeSet, list.shared);
    std::string reason;
    EXPECT_TRUE(bg::is_valid(shape, reason)) << reason;
    GeoMultiPolygon common;
    bg::intersection(shape, reference, common);
    // The tile's features are drawn on its 4096 grid: less than one grid
    // cell of area apart is the same coverage.
    const double tolerance = kTile.pixelWidth * kTile.pixelHeight;
    EXPECT_NEAR(bg::area(shape), bg::area(reference), tolerance);
    EXPECT_NEAR(bg::area(common), bg::area(reference), tolerance);
    EXPECT_EQ(shape.size(), reference.size());

    // Joined in the grid plane, each corner is first put on the grid: the
    // area may move by up to a cell along every border.
    auto gridPosition = list.objects.cbegin();
    GeoMultiPolygon joined = combinedInGridPlane(gridPosition, list.objects.cend(), kTile, GeoMultiPolygon(c.run[0]));
    EXPECT_EQ(gridPosition, position);
    EXPECT_TRUE(bg::is_valid(joined, reason)) << reason;
    EXPECT_EQ(joined.size(), reference.size());
    bg::for_each_point(joined, [](GeoPoint &p) { p = degreesOfGridPlanePoint(kTile, p); });
    const double cellSide = std::max(kTile.pixelWidth, kTile.pixelHeight);
    EXPECT_NEAR(bg::area(joined), bg::area(reference), bg::perimeter(reference) * cellSide);
  }
}

TEST(AbsorbMatchingPolygons, AMinimumZoomAboveTheTileEndsTheRun) {
  ObjectList list;
  list.addPolygon(squareAt(0.1, 0.1, 0.2), 1);
  list.addPolygon(squareAt(0.3, 0.1, 0.2), 2).minimumZoom = 5;
  list.addPolygon(squareAt(0.5, 0.1, 0.2), 3);
  GeoMultiPolygon shape = squareAt(0.1, 0.1, 0.2);
  auto position = list.objects.cbegin();
  absorbMatchingPolygons(position, list.objects.cend(), kTile, shape);
  EXPECT_EQ((*position)->outputId, 1u);
}

TEST(AbsorbMatchingPolygons, AFailingObjectIsReportedAndLeftOut) {
  ObjectList list;
  list.addPolygon(squareAt(0.1, 0.1, 0.2), 1);
  GeoMultiPolygon huge;  // coordinates the overlay may not be given
  huge.push_back(polygonOf(ringOf({{0, 0}, {0, 1e300}, {1e300, 1e300}, {1e300, 0}, {0, 0}})));
  list.addPolygon(huge, 2);
  list.addPolygon(squareAt(0.3, 0.1, 0.2), 3);
  const std::string expected = "Geometry out of range OutputGeometryType::POLYGON: 2,coordinate beyond 1e6 degrees\n";
  {
    GeoMultiPolygon shape = squareAt(0.1, 0.1, 0.2);
    auto position = list.objects.cbegin();
    testing::internal::CaptureStderr();
    absorbMatchingPolygons(position, list.objects.cend(), kTile, shape);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ((*position)->outputId, 3u);
    EXPECT_NEAR(bg::area(shape), 0.4 * 0.2 * kW * kH, 1e-12);
  }
  {
    auto position = list.objects.cbegin();
    testing::internal::CaptureStderr();
    const GeoMultiPolygon joined = combinedInGridPlane(position, list.objects.cend(), kTile, squareAt(0.1, 0.1, 0.2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ((*position)->outputId, 3u);
    EXPECT_NEAR(bg::area(joined), 0.4 * 0.2 * 4096 * 4096, 2 * 0.6 * 4096);
  }
}

TEST(AbsorbMatchingLines, KeepsTheAccumulatedPartsFirst) {
  ObjectList list;
  const GeoLine first{at(0.1, 0.5), at(0.5, 0.5)};
  list.addLine(first, 1);
  list.addLine(GeoLine{at(0.3, 0.5), at(0.9, 0.5)}, 2);  // overlaps the first
  GeoMultiLine shape = partsOf({first});
  auto position = list.objects.cbegin();
  absorbMatchingLines(position, list.objects.cend(), kTile, shape);
  EXPECT_EQ((*position)->outputId, 2u);
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_TRUE(bg::equals(shape[0], first));
  EXPECT_NEAR(bg::length(shape), 0.8 * kW, 1e-12);
}

TEST(AbsorbMatchingLines, ALongRunAddsWhatIsNewOfEachLineInRunOrder) {
  // A line far from the others, lines that overlap earlier ones in part or
  // whole, one crossing two others, and twenty short lines in a row that
  // each overlap the one before. Expected parts as the library's union
  // gives them when the lines are unioned one by one.
  ObjectList list;
  list.addLine(GeoLine{at(0.1, 0.5), at(0.5, 0.5)}, 1);
  list.addLine(GeoLine{at(0.1, 0.2), at(0.9, 0.2)}, 2);  // far from the first
  list.addLine(GeoLine{at(0.3, 0.5), at(0.7, 0.5)}, 3);  // half over the first
  list.addLine(GeoLine{at(0.2, 0.5), at(0.4, 0.5)}, 4);  // wholly over the first
  list.addLine(GeoLine{at(0.6, 0.1), at(0.6, 0.9)}, 5);  // crosses the second and third
  for (uint64_t i = 0; i < 20; ++i) {
    const double x = 0.05 + 0.04 * double(i);
    list.addLine(GeoLine{at(x, 0.8), at(x + 0.06, 0.8)}, 10 + i);
  }
  GeoMultiLine shape = partsOf({GeoLine{at(0.1, 0.5), at(0.5, 0.5)}});
  auto position = list.objects.cbegin();
  absorbMatchingLines(position, list.objects.cend(), kTile, shape);
  EXPECT_EQ((*position)->outputId, 29u);

  const std::vector<std::pair<XY, XY>> expected = {{{0.1, 0.5}, {0.5, 0.5}},
                                                   {{0.1, 0.2}, {0.9, 0.2}},
                                                   {{0.5, 0.5}, {0.7, 0.5}},
                                                   {{0.6, 0.1}, {0.6, 0.9}},
                                                   {{0.05, 0.8}, {0.11, 0.8}}};
  ASSERT_EQ(shape.size(), expected.size() + 19);
  for (std::size_t i = 0; i < shape.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(shape[i].size(), 2u);
    XY from, to;
    if (i < expected.size()) {
      std::tie(from, to) = expected[i];
    } else {  // what each short line adds beyond the one before
      const double x = 0.05 + 0.04 * double(i - expected.size() + 1);
      from = {x + 0.02, 0.8};
      to = {x + 0.06, 0.8};
    }
    EXPECT_NEAR(shape[i].front().x(), at(from.first, from.second).x(), 1e-12);
    EXPECT_NEAR(shape[i].front().y(), at(from.first, from.second).y(), 1e-12);
    EXPECT_NEAR(shape[i].back().x(), at(to.first, to.second).x(), 1e-12);
    EXPECT_NEAR(shape[i].back().y(), at(to.first, to.second).y(), 1e-12);
  }
}

TEST(ChainLineParts, JoinsHeadToTailWithinTheLimit) {
  const GeoLine ab = lineOf({{0, 0}, {1, 0}}), cd = lineOf({{2, 0}, {3, 0}}), bc = lineOf({{1, 0}, {2, 0}});
  GeoMultiLine joined = partsOf({ab, cd, bc});
  const GeoMultiLine chained = chainLineParts(joined);
  ASSERT_EQ(chained.size(), 1u);
  EXPECT_TRUE(bg::equals(chained[0], lineOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}})));
  EXPECT_EQ(chained[0].size(), 4u);

  GeoMultiLine opposed = partsOf({ab, lineOf({{2, 0}, {1, 0}})});  // A->B and C->B: never reversed
  EXPECT_EQ(chainLineParts(opposed).size(), 2u);

  struct Case {
    std::size_t first, second, parts;
  } cases[] = {{3000, 2999, 1}, {3000, 3000, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    GeoMultiLine long_parts = partsOf({straightLine(0, c.first), straightLine(0, c.second, double(c.first - 1))});
    const GeoMultiLine result = chainLineParts(long_parts);
    ASSERT_EQ(result.size(), c.parts);
    if (c.parts == 1) {
      EXPECT_EQ(result[0].size(), 5998u);
    }
  }
}

TEST(ChainLineParts, GrowsAtTheFrontToo) {
  GeoMultiLine parts = partsOf({lineOf({{1, 0}, {2, 0}}), lineOf({{5, 5}, {6, 6}}), lineOf({{0, 0}, {1, 0}})});
  const GeoMultiLine chained = chainLineParts(parts);
  ASSERT_EQ(chained.size(), 2u);
  EXPECT_TRUE(bg::equals(chained[0], lineOf({{0, 0}, {1, 0}, {2, 0}})));
  EXPECT_TRUE(bg::equals(chained[1], lineOf({{5, 5}, {6, 6}})));
}
