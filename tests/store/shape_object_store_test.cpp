/*
 * Builds points, lines and squares whose tiles can be worked out by hand, adds them to a shape
 * store and checks what comes back. An added object gets the next id in turn, is listed in the
 * tiles it covers, and, if its layer is indexed, can be found by a box query and by name. The
 * helpers turn tile numbers into coordinates and tile lists back into tile numbers, so that
 * expected and actual tiles compare directly. An indexed object can be added only after
 * addLayerRtree has been called for its layer.
 */
#include "store/shape_object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/geometry/index/predicates.hpp>
#include <cmath>
#include <iterator>

#include "store/element_store.h"
#include "store/stored_geometry.h"
#include "tests/support/geometry_literals.h"

namespace {

// A point well inside tile (x, y) at `zoom`: a quarter of the way in.
GeoPoint inTile(uint32_t x, uint32_t y, unsigned zoom) {
  // There are 2^zoom tiles along each side. Rows are counted from the top, hence the subtraction
  // from 180: a larger y gives a smaller latp.
  const double tiles = std::ldexp(1.0, int(zoom));
  return GeoPoint((x + 0.25) / tiles * 360.0 - 180.0, 180.0 - (y + 0.25) / tiles * 360.0);
}

// The tiles whose lists hold the object, each once (a line may list it
// several times in one tile; the tile listing removes the repeats).
std::vector<TileXY> tilesHolding(const TileBuckets &buckets, const OutputObjectHandle &object) {
  // The result keeps the order of tileLists(), and the tests compare it with rectangle() element
  // by element, so both must run column by column.
  std::vector<TileXY> tiles;
  for (const auto &entry : buckets.tileLists())
    if (std::find(entry.second.begin(), entry.second.end(), object) != entry.second.end()) tiles.push_back(entry.first);
  return tiles;
}

// The tile must have a list, since at() throws for one that has none.
std::size_t timesListed(const TileBuckets &buckets, const OutputObjectHandle &object, TileXY tile) {
  const TileObjectList &list = buckets.tileLists().at(tile);
  return std::size_t(std::count(list.begin(), list.end(), object));
}

// Both corners are included: (10, 10) to (12, 11) gives 3 columns of 2 rows, six tiles.
std::vector<TileXY> rectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  std::vector<TileXY> tiles;
  for (uint32_t x = x0; x <= x1; ++x)
    for (uint32_t y = y0; y <= y1; ++y) tiles.emplace_back(uint16_t(x), uint16_t(y));
  return tiles;
}

// The corners may come in any order. This matters for points from inTile, where the higher row
// number has the lower y. The ring is closed and runs clockwise, starting with the edge going up
// from the lowest corner.
GeoMultiPolygon squareAround(const GeoPoint &a, const GeoPoint &b) {
  const double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
  GeoMultiPolygon multiPolygon;
  multiPolygon.push_back(polygonOf(ringOf({{x0, y0},
                                           {x0, std::max(a.y(), b.y())},
                                           {std::max(a.x(), b.x()), std::max(a.y(), b.y())},
                                           {std::max(a.x(), b.x()), y0},
                                           {x0, y0}})));
  return multiPolygon;
}

// Every indexed envelope that meets the box; the test keeps all of them.
auto intersecting(const GeoBox &box) {
  // The box is captured by value because the returned function is called after the argument may be
  // gone.
  return [box](const ShapeRtree &index) {
    std::vector<ShapeIndexEntry> entries;
    index.query(boost::geometry::index::intersects(box), std::back_inserter(entries));
    return entries;
  };
}
const auto acceptAll = [](const OutputObject &) { return true; };

class ShapeStoreTest : public testing::Test {
 protected:
  OutputObjectHandle add(OutputGeometryType type, const GeoShape &geometry, bool indexed = false,
                         const std::string &name = "") {
    // An empty name means the object is added as having no name.
    return shapes.addShapeObject(0, "layer", type, geometry, indexed, !name.empty(), name, nullptr);
  }

  // Declared before shapes, which is constructed from it and so must also be destroyed first.
  ElementStore elements;
  ShapeObjectStore shapes{elements, 14};
};

}  // namespace

TEST_F(ShapeStoreTest, PointsAreStoredScaledAndPlacedInTheirTile) {
  const OutputObjectHandle origin = add(OutputGeometryType::POINT, GeoPoint(0, 0));
  const OutputObjectHandle berlin = add(OutputGeometryType::POINT, GeoPoint(13.4, 52.5));
  ASSERT_TRUE(origin && berlin);
  EXPECT_EQ(origin->outputId, 0u);
  EXPECT_EQ(berlin->outputId, 1u);
  EXPECT_EQ(origin->geometryKind, OutputGeometryType::POINT);
  // Zoom 14 has 16384 tiles a side, and (0, 0) lies in the middle, on the upper left corner of
  // tile 8192 in both directions.
  EXPECT_EQ(tilesHolding(shapes, origin), std::vector<TileXY>{TileXY(8192, 8192)});
  // The geometry pointer carries no type, so the cast has to match geometryKind.
  const GeoPoint &stored = *static_cast<const GeoPoint *>(berlin->geometry);
  EXPECT_DOUBLE_EQ(stored.x(), 13.4 * 1e7);
  EXPECT_DOUBLE_EQ(stored.y(), 52.5 * 1e7);
  EXPECT_EQ(elements.shapePool.pointCount(), 2u);
  ASSERT_EQ(shapes.objects().size(), 2u);
  EXPECT_EQ(shapes.objects()[1], berlin);
}

TEST_F(ShapeStoreTest, LinesCoverTheTileRectangleOfEachChangeOfTile) {
  const OutputObjectHandle crossing =
      add(OutputGeometryType::LINESTRING, GeoLine{inTile(10, 10, 14), inTile(12, 11, 14)});
  // The straight line itself misses tiles (10, 11) and (12, 10); they are listed because the whole
  // rectangle between the two points' tiles is filled.
  EXPECT_EQ(tilesHolding(shapes, crossing), rectangle(10, 10, 12, 11));
  // Three points in one tile: placed there once.
  const GeoPoint p = inTile(40, 50, 14);
  // A tile is 360 / 16384, about 0.022 degrees wide, and p lies a quarter of the way in, so steps
  // of 0.001 east and south stay inside it.
  const OutputObjectHandle inside =
      add(OutputGeometryType::LINESTRING, GeoLine{p, GeoPoint(p.x() + 0.001, p.y()), GeoPoint(p.x(), p.y() - 0.001)});
  EXPECT_EQ(tilesHolding(shapes, inside), std::vector<TileXY>{TileXY(40, 50)});
  EXPECT_EQ(timesListed(shapes, inside, TileXY(40, 50)), 1u);
  EXPECT_EQ(static_cast<const StoredLinestring *>(inside->geometry)->size(), 3u);
}

TEST_F(ShapeStoreTest, PolygonsCoverEveryTileOfTheirEnvelope) {
  const OutputObjectHandle polygon = add(OutputGeometryType::POLYGON, squareAround(inTile(5, 7, 14), inTile(6, 9, 14)));
  EXPECT_EQ(tilesHolding(shapes, polygon), rectangle(5, 7, 6, 9));
  // The east edge of the world is the last column, not column 0.
  ShapeObjectStore deepest(elements, 16);
  // Longitude 180 works out as column 65536, one past the last, which would wrap to 0 in 16 bits.
  // Latp 180 is row 0, so the rows run from 0 to 3.
  const OutputObjectHandle edge = deepest.addShapeObject(0, "layer", OutputGeometryType::POLYGON,
                                                         squareAround(inTile(65534, 3, 16), GeoPoint(180, 180)), false,
                                                         false, "", nullptr);
  EXPECT_EQ(tilesHolding(deepest, edge), rectangle(65534, 0, 65535, 3));
}

TEST_F(ShapeStoreTest, MismatchedOrUnknownGeometriesStoreAndIndexNothing) {
  shapes.addLayerRtree("layer");
  // A refusal takes two forms: a point type with another geometry, or an unknown type, gives an
  // empty handle, while a line or polygon type with the wrong geometry throws.
  EXPECT_FALSE(add(OutputGeometryType::POINT, GeoLine{GeoPoint(0, 0), GeoPoint(1, 1)}, true, "ghost"));
  EXPECT_FALSE(add(OutputGeometryType(7), GeoPoint(0, 0), true, "ghost"));
  EXPECT_THROW(add(OutputGeometryType::LINESTRING, GeoPoint(0, 0), true, "ghost"), boost::bad_get);
  EXPECT_THROW(add(OutputGeometryType::POLYGON, GeoLine{GeoPoint(0, 0)}, true, "ghost"), boost::bad_get);
  EXPECT_TRUE(shapes.objects().empty());
  EXPECT_TRUE(shapes.tileLists().empty());
  // The next real object takes id 0, and the index knows only it.
  const OutputObjectHandle real = add(OutputGeometryType::POINT, GeoPoint(0, 0), true, "real");
  EXPECT_EQ(real->outputId, 0u);
  const std::vector<uint32_t> found =
      shapes.queryLayer("layer", false, intersecting(GeoBox(GeoPoint(-1, -1), GeoPoint(1, 1))), acceptAll);
  EXPECT_EQ(found, std::vector<uint32_t>{0});
  // Id 0 went to the real object after four refusals, so no "ghost" may be left under it.
  EXPECT_EQ(shapes.namesForIds({0}), std::vector<std::string>{"real"});
}

TEST_F(ShapeStoreTest, AnIndexedLayerWithoutItsIndexIsRefused) {
  // Adding to a missing index throws, whereas querying one only prints a message and finds
  // nothing.
  try {
    add(OutputGeometryType::POINT, GeoPoint(0, 0), true);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
}

TEST_F(ShapeStoreTest, QueriesTestCandidatesInOrderAndStopEarlyWhenAskedOnce) {
  shapes.addLayerRtree("layer");
  // This object takes id 0, so square i gets id i + 1.
  add(OutputGeometryType::POINT, GeoPoint(50, 50));  // not indexed
  for (int i = 0; i < 5; ++i)
    add(OutputGeometryType::POLYGON, squareAround(GeoPoint(i, 0), GeoPoint(i + 0.5, 1)), true,
        "square " + std::to_string(i));
  const auto everything = intersecting(GeoBox(GeoPoint(-10, -10), GeoPoint(10, 10)));
  std::vector<uint32_t> tested;
  const auto odd = [&](const OutputObject &object) {
    tested.push_back(uint32_t(object.outputId));
    return object.outputId % 2 == 1;
  };
  std::vector<uint32_t> all = shapes.queryLayer("layer", false, everything, odd);
  // The R-tree promises no order for its results.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(tested.size(), 5u);

  // In the candidates' own order, up to the first hit.
  const auto reversed = [](const ShapeRtree &) {
    // Only the ids matter here, so the boxes are left at their defaults.
    return std::vector<ShapeIndexEntry>{{GeoBox(), 4}, {GeoBox(), 3}, {GeoBox(), 1}};
  };
  tested.clear();
  // Id 4 is even and fails, 3 passes and ends the query, and 1 is never tested.
  EXPECT_EQ(shapes.queryLayer("layer", true, reversed, odd), std::vector<uint32_t>{3});
  EXPECT_EQ(tested, (std::vector<uint32_t>{4, 3}));

  // Ids 0 to 5 exist, so 6 is the first one past the end.
  const auto beyond = [](const ShapeRtree &) { return std::vector<ShapeIndexEntry>{{GeoBox(), 6}}; };
  EXPECT_THROW(shapes.queryLayer("layer", false, beyond, acceptAll), std::out_of_range);

  // The box starts beyond square 1, which ends at 1.5, and meets square 2 from 2 to 2.5, whose id
  // is 3.
  EXPECT_EQ(shapes.queryLayer("layer", false, intersecting(GeoBox(GeoPoint(1.6, 0), GeoPoint(2.2, 0.5))), acceptAll),
            std::vector<uint32_t>{3});
}

TEST_F(ShapeStoreTest, AQueryOfALayerWithoutIndexFindsNothingAndSaysSo) {
  bool called = false;
  const auto candidates = [&](const ShapeRtree &) {
    called = true;
    return std::vector<ShapeIndexEntry>{};
  };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(shapes.queryLayer("coastline", false, candidates, acceptAll).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't find indexed layer coastline\n");
  // Without an index there is nothing to hand to the candidate function, so it must not run.
  EXPECT_FALSE(called);
}

TEST_F(ShapeStoreTest, NamesAreKeptOnlyForNamedObjectsOfIndexedLayers) {
  shapes.addLayerRtree("layer");
  add(OutputGeometryType::POINT, GeoPoint(0, 0), false, "unindexed");  // id 0
  add(OutputGeometryType::POINT, GeoPoint(0, 0), true, "zero");        // id 1
  add(OutputGeometryType::POINT, GeoPoint(0, 0), true);                // id 2
  add(OutputGeometryType::POINT, GeoPoint(0, 0), true);                // id 3
  add(OutputGeometryType::POINT, GeoPoint(0, 0), true, "four");        // id 4
  // An id without a name is skipped with no placeholder, so the result can be shorter than the
  // list of ids.
  EXPECT_EQ(shapes.namesForIds({3, 4}), std::vector<std::string>{"four"});
  // The order asked for and the repeats are kept. Id 0 is left out although it was given a name,
  // because it was not indexed.
  EXPECT_EQ(shapes.namesForIds({4, 0, 1, 4}), (std::vector<std::string>{"four", "zero", "four"}));
  // A layer index registered again starts empty.
  shapes.addLayerRtree("layer");
  // Before the index was registered again, this box would have met the four indexed points at the
  // origin.
  EXPECT_TRUE(
      shapes.queryLayer("layer", false, intersecting(GeoBox(GeoPoint(-1, -1), GeoPoint(1, 1))), acceptAll).empty());
}
