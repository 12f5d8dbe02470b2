// Which base-zoom tiles each output of an object is listed under, with no
// script state: nodes, open ways (the closing edge counts for polygons) and
// multipolygons (columns filled per polygon), with centroid points in one
// tile and each tile's list in the order points, lines, polygons.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "script/tile_placement.h"
#include "store/tile_buckets.h"

namespace {

// Zoom 3: a tile is 45 degrees of longitude by 45 of latp, column
// floor((lon + 180) / 45), row floor((180 - latp) / 45). The expected tiles
// below were worked out by hand on that grid.
constexpr unsigned kZoom = 3;

using TileIds = std::map<TileXY, std::vector<uint64_t>>;

// The stored position of every centroid point: degrees (100, -100), tile (6, 6).
const GeoPoint kStoredCentroid(100 * kStoredPointScale, -100 * kStoredPointScale);

PendingOutput output(OutputGeometryType type, uint64_t id) {
  const void *geometry = type == OutputGeometryType::POINT ? &kStoredCentroid : nullptr;
  return {OutputObjectHandle(new OutputObject(type, 0, id, geometry, nullptr)), nullptr};
}

void addBlock(TileIds &tiles, unsigned x0, unsigned x1, unsigned y0, unsigned y1, const std::vector<uint64_t> &ids) {
  for (unsigned x = x0; x <= x1; ++x)
    for (unsigned y = y0; y <= y1; ++y) {
      auto &list = tiles[TileXY(uint16_t(x), uint16_t(y))];
      list.insert(list.end(), ids.begin(), ids.end());
    }
}

GeoRing rectangle(double lonLeft, double latpTop, double lonRight, double latpBottom) {
  return GeoRing{{lonLeft, latpTop},
                 {lonLeft, latpBottom},
                 {lonRight, latpBottom},
                 {lonRight, latpTop},
                 {lonLeft, latpTop}};
}

GeoPolygon polygonOf(const GeoRing &ring) {
  GeoPolygon polygon;
  polygon.outer() = ring;
  return polygon;
}

struct PlacementCase {
  std::string name;
  std::function<void(TilePlacement &, const std::vector<PendingOutput> &)> place;
  std::vector<PendingOutput> outputs;
  TileIds expected;
};

std::vector<PlacementCase> placementCases() {
  std::vector<PlacementCase> cases;
  // A node at (10, 20): every output, whatever its kind, in tile (4, 3).
  cases.push_back({"node",
                   [](TilePlacement &placement, const std::vector<PendingOutput> &outputs) {
                     placement.placeNode(int32_t(10 * kStoredPointScale), int32_t(20 * kStoredPointScale), outputs);
                   },
                   {output(OutputGeometryType::POINT, 1), output(OutputGeometryType::LINESTRING, 2)},
                   {{TileXY(4, 3), {1, 2}}}});

  // An open U through columns 0..2, rows 0..3, open along row 0 between
  // columns 0 and 2: the line follows the U; the polygon also gets the
  // closing edge (1, 0) and the filled column between, (1, 1) and (1, 2).
  {
    PlacementCase way{"open way",
                      [](TilePlacement &placement, const std::vector<PendingOutput> &outputs) {
                        const GeoLine line{{-170, 170}, {-170, 10}, {-80, 10}, {-80, 170}};
                        placement.placeWay(line, outputs);
                      },
                      {output(OutputGeometryType::POLYGON, 3), output(OutputGeometryType::LINESTRING, 2),
                       output(OutputGeometryType::POINT, 1)},
                      {}};
    addBlock(way.expected, 0, 0, 0, 3, {2, 3});
    addBlock(way.expected, 2, 2, 0, 3, {2, 3});
    addBlock(way.expected, 1, 1, 3, 3, {2, 3});
    addBlock(way.expected, 1, 1, 0, 2, {3});
    addBlock(way.expected, 6, 6, 6, 6, {1});
    cases.push_back(std::move(way));
  }

  // Two rectangles in the same columns: columns 0..2 by rows 0..2 (its
  // inside tile (1, 1) filled) and columns 0..1 by rows 6..7. Rows 3..5
  // between them stay empty.
  {
    PlacementCase relation{"multipolygon",
                           [](TilePlacement &placement, const std::vector<PendingOutput> &outputs) {
                             const GeoMultiPolygon multiPolygon{polygonOf(rectangle(-170, 170, -80, 60)),
                                                                polygonOf(rectangle(-170, -100, -100, -170))};
                             placement.placeRelation(multiPolygon, outputs);
                           },
                           {output(OutputGeometryType::POLYGON, 3), output(OutputGeometryType::POINT, 1),
                            output(OutputGeometryType::LINESTRING, 2)},
                           {}};
    addBlock(relation.expected, 0, 2, 0, 2, {2, 3});
    addBlock(relation.expected, 0, 1, 6, 7, {2, 3});
    addBlock(relation.expected, 6, 6, 6, 6, {1});
    cases.push_back(std::move(relation));
  }
  return cases;
}

TileIds listedIds(const TileBuckets &buckets) {
  TileIds ids;
  for (const auto &entry : buckets.tileLists())
    for (const OutputObjectHandle &object : entry.second) ids[entry.first].push_back(object->outputId);
  return ids;
}

}  // namespace

TEST(TilePlacement, ListsEachOutputUnderTheTilesOfItsObject) {
  for (const PlacementCase &test : placementCases()) {
    SCOPED_TRACE(test.name);
    TileBuckets buckets(kZoom);
    TilePlacement placement(buckets, kZoom);
    test.place(placement, test.outputs);
    EXPECT_EQ(listedIds(buckets), test.expected);
  }
}

TEST(TilePlacement, StartsEachObjectAfreshWhenReused) {
  // The tile sets are reused: a second object gets only its own tiles.
  TileBuckets buckets(kZoom);
  TilePlacement placement(buckets, kZoom);
  const std::vector<PendingOutput> first{output(OutputGeometryType::LINESTRING, 1)};
  const std::vector<PendingOutput> second{output(OutputGeometryType::LINESTRING, 2)};
  placement.placeWay(GeoLine{{-170, 170}, {-170, 10}}, first);
  placement.placeWay(GeoLine{{100, -100}, {110, -110}}, second);
  TileIds expected;
  addBlock(expected, 0, 0, 0, 3, {1});
  addBlock(expected, 6, 6, 6, 6, {2});
  EXPECT_EQ(listedIds(buckets), expected);
}
