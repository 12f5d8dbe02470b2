// The script's queries against an indexed shapefile layer: which named
// shapes an object meets or lies in, and the area it shares with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/script_host_fixture.h"

namespace {

GeoPolygon square(double x0, double y0, double x1, double y1) {
  GeoPolygon polygon;
  polygon.outer() = {GeoPoint(x0, y0), GeoPoint(x1, y0), GeoPoint(x1, y1), GeoPoint(x0, y1), GeoPoint(x0, y0)};
  boost::geometry::correct(polygon);
  return polygon;
}

// The layer "regions" (all in degrees, y = latp):
//   "A"    0..10 x 0..10 with a hole 4..6 x 4..6
//   "B"    8..20 x 0..10, overlapping A in 8..10
//   "dup"  twice, 30..40 x 0..10
//   a nameless square 50..60 x 0..10
//   a line and a point, named, around 70..80 x 5
class SpatialQueryTest : public ScriptHostFixture {
 protected:
  SpatialQueryTest() : ScriptHostFixture(4) {
    LayerSpec regions = testLayer("regions");
    regions.hasIndex = true;
    regions.index_column = "name";
    layers.addLayer(std::move(regions));
    shapes.addLayerRtree("regions");
    GeoPolygon a = square(0, 0, 10, 10);
    GeoPolygon hole = square(4, 4, 6, 6);
    boost::geometry::reverse(hole.outer());
    a.inners().push_back(hole.outer());
    addPolygon(a, "A");
    addPolygon(square(8, 0, 20, 10), "B");
    addPolygon(square(30, 0, 40, 10), "dup");
    addPolygon(square(30, 0, 40, 10), "dup");
    addPolygon(square(50, 0, 60, 10), "");
    shapes.addShapeObject(3, "regions", OutputGeometryType::LINESTRING, GeoLine{GeoPoint(70, 5), GeoPoint(80, 5)}, true,
                          true, "line", nullptr);
    shapes.addShapeObject(3, "regions", OutputGeometryType::POINT, GeoPoint(75, 5), true, true, "point", nullptr);
    storeElements({{1, 0, 5},
                   {2, 5, 5},
                   {3, 9, 5},
                   {4, 35, 5},
                   {5, 55, 5},
                   {6, 75, 5},
                   {10, -5, 2},
                   {11, 3, 2},
                   {12, 4.5, 4.5},
                   {13, 5.5, 5.5},
                   {20, 1, 1},
                   {21, 1, 3},
                   {22, 3, 3},
                   {23, 3, 1},
                   {30, 7, 1},
                   {31, 7, 3},
                   {32, 9, 3},
                   {33, 9, 1}},
                  {{200, {20, 21, 22, 23, 20}}});
  }

  void addPolygon(const GeoPolygon &polygon, const std::string &name) {
    shapes.addShapeObject(3, "regions", OutputGeometryType::POLYGON, GeoMultiPolygon{polygon}, true, !name.empty(),
                          name, nullptr);
  }

  // A processor that asks all five questions of `layer` and keeps the
  // answers (name lists sorted, since the index's order is its own).
  std::unique_ptr<OsmLuaProcessing> asker(const std::string &layer) {
    const std::string body =
        "local layer = '" + layer +
        "'\n"
        "local found = o:FindIntersecting(layer) table.sort(found) intersecting = table.concat(found, ',')\n"
        "intersects = o:Intersects(layer)\n"
        "local covering = o:FindCovering(layer) table.sort(covering) covered = table.concat(covering, ',')\n"
        "coveredBy = o:CoveredBy(layer)\n"
        "shared, area = o:AreaIntersecting(layer), o:Area()\n";
    return makeProcessor("function node_function(o)\n" + body + "end\nfunction way_function(o)\n" + body + "end\n");
  }

  static std::string answers(OsmLuaProcessing &p) {
    return "[" + luaValue(p, "intersecting") + "] " + luaValue(p, "intersects") + " [" + luaValue(p, "covered") + "] " +
           luaValue(p, "coveredBy");
  }
  static double number(OsmLuaProcessing &p, const char *name) { return std::stod(luaValue(p, name)); }

  void node(OsmLuaProcessing &p, double lon, double latp) {
    p.processNode(99, LatpLon{int32_t(std::lround(latp * 1e7)), int32_t(std::lround(lon * 1e7))}, {});
  }
};

}  // namespace

TEST_F(SpatialQueryTest, NodesMatchTheShapesTheyLieInOrOn) {
  struct Case {
    const char *what;
    double lon, latp;
    const char *answers;
  };
  const Case cases[] = {
      {"on A's boundary", 0, 5, "[A] true [A] true"},
      {"in A's hole", 5, 5, "[] false [] false"},
      {"where A and B overlap", 9, 5, "[A,B] true [A,B] true"},
      {"in two shapes of one name", 35, 5, "[dup,dup] true [dup,dup] true"},
      {"in a shape without a name", 55, 5, "[] true [] true"},
      {"on a line shape and a point shape", 75, 5, "[] false [] false"},
      {"outside every shape", 25, 5, "[] false [] false"},
  };
  auto p = asker("regions");
  for (const Case &c : cases) {
    node(*p, c.lon, c.latp);
    EXPECT_EQ(answers(*p), c.answers) << c.what;
    EXPECT_EQ(number(*p, "shared"), 0) << c.what;  // a node shares no area
  }
}

TEST_F(SpatialQueryTest, WaysAndRelationsMatchByTheirLinesAndAreas) {
  struct Case {
    const char *what;
    std::vector<uint64_t> nodes;  // empty: the relation of way 200
    const char *answers;
  };
  const Case cases[] = {
      {"a line across A's edge", {10, 11}, "[A] true [] false"},
      {"a line in A's hole", {12, 13}, "[] false [] false"},
      {"an open way inside A", {20, 21, 22, 23}, "[A] true [A] true"},
      {"a closed way inside A", {20, 21, 22, 23, 20}, "[A] true [A] true"},
      {"a way whose nodes are all missing", {90, 91, 90}, "[] false [] false"},
      {"a relation inside A", {}, "[A] true [A] true"},
  };
  auto p = asker("regions");
  for (const Case &c : cases) {
    if (c.nodes.empty()) {
      p->processRelation(7, std::vector<uint64_t>{200}, std::vector<uint64_t>{}, {});
    } else {
      p->processWay(8, c.nodes, {});
    }
    EXPECT_EQ(answers(*p), c.answers) << c.what;
  }
}

TEST_F(SpatialQueryTest, AreaIntersectingCountsTheCommonPartOncePerShape) {
  auto p = asker("regions");
  // Inside A alone: its own area.
  p->processWay(8, std::vector<uint64_t>{20, 21, 22, 23, 20}, {});
  EXPECT_GT(number(*p, "area"), 0);
  EXPECT_NEAR(number(*p, "shared"), number(*p, "area"), number(*p, "area") * 1e-9);
  p->processRelation(7, std::vector<uint64_t>{200}, std::vector<uint64_t>{}, {});
  EXPECT_NEAR(number(*p, "shared"), number(*p, "area"), number(*p, "area") * 1e-9);
  // Open, though inside A: no area, no search.
  p->processWay(8, std::vector<uint64_t>{20, 21, 22, 23}, {});
  EXPECT_EQ(number(*p, "shared"), 0);
  // 7..9 lies in A; its eastern half also in B: one and a half times its
  // area (nearly: the edges are great-circle arcs, not parallels).
  p->processWay(9, std::vector<uint64_t>{30, 31, 32, 33, 30}, {});
  EXPECT_NEAR(number(*p, "shared") / number(*p, "area"), 1.5, 1e-4);
}

TEST_F(SpatialQueryTest, AGeometryFailureOnOneShapeIsNoMatchReportedOncePerObject) {
  // A shape with a vertex far beyond the world: the overlay and relate
  // algorithms cannot put it on their integer grid.
  GeoPolygon huge = square(-1, -1, 5, 5);
  huge.outer()[2] = GeoPoint(1e308, 5);
  shapes.addLayerRtree("huge");
  shapes.addShapeObject(3, "huge", OutputGeometryType::POLYGON, GeoMultiPolygon{huge}, true, true, "huge", nullptr);
  auto p = asker("huge");
  testing::internal::CaptureStderr();
  p->processWay(8, std::vector<uint64_t>{20, 21, 22, 23, 20}, {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FindCovering(): geometry test of way 8 failed, counted as no match: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(luaValue(*p, "covered") + " " + luaValue(*p, "coveredBy"), " false");
  EXPECT_EQ(number(*p, "shared"), 0);
  EXPECT_FALSE(runHasFailed());
}

TEST_F(SpatialQueryTest, LayersWithoutAnIndexAnswerNothingAndSaySo) {
  for (const char *layer : {"areas", "nowhere"}) {
    auto p = asker(layer);
    testing::internal::CaptureStderr();
    p->processWay(8, std::vector<uint64_t>{20, 21, 22, 23, 20}, {});
    const std::string line = std::string("Couldn't find indexed layer ") + layer + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line + line + line);
    EXPECT_EQ(answers(*p), "[] false [] false");
    EXPECT_EQ(number(*p, "shared"), 0);
    // A node makes no area search, so one message fewer.
    testing::internal::CaptureStderr();
    node(*p, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line + line);
  }
  EXPECT_FALSE(runHasFailed());
}
