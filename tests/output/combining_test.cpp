#include "output/combining.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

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
    auto *object = new OutputObject(type, 0, id, geometry, shared);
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
  GeoMultiPolygon shape = squareAt(0.1, 0.1, 0.2);
  auto position = list.objects.cbegin();
  testing::internal::CaptureStderr();
  absorbMatchingPolygons(position, list.objects.cend(), kTile, shape);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ((*position)->outputId, 3u);
  EXPECT_NEAR(bg::area(shape), 0.4 * 0.2 * kW * kH, 1e-12);
  EXPECT_EQ(errors, "Geometry out of range OutputGeometryType::POLYGON: 2,coordinate beyond 1e6 degrees\n");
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
  list.addLine(GeoLine{at(0.1, 0.2), at(0.9, 0.2)}, 2);   // far from the first
  list.addLine(GeoLine{at(0.3, 0.5), at(0.7, 0.5)}, 3);   // half over the first
  list.addLine(GeoLine{at(0.2, 0.5), at(0.4, 0.5)}, 4);   // wholly over the first
  list.addLine(GeoLine{at(0.6, 0.1), at(0.6, 0.9)}, 5);   // crosses the second and third
  for (uint64_t i = 0; i < 20; ++i) {
    const double x = 0.05 + 0.04 * double(i);
    list.addLine(GeoLine{at(x, 0.8), at(x + 0.06, 0.8)}, 10 + i);
  }
  GeoMultiLine shape = partsOf({GeoLine{at(0.1, 0.5), at(0.5, 0.5)}});
  auto position = list.objects.cbegin();
  absorbMatchingLines(position, list.objects.cend(), kTile, shape);
  EXPECT_EQ((*position)->outputId, 29u);

  const std::vector<std::pair<XY, XY>> expected = {
      {{0.1, 0.5}, {0.5, 0.5}}, {{0.1, 0.2}, {0.9, 0.2}}, {{0.5, 0.5}, {0.7, 0.5}}, {{0.6, 0.1}, {0.6, 0.9}},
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
