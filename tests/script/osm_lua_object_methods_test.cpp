// The methods a script calls on the object it is given, seen from small
// scripts: what they read, the outputs they make and the messages they write.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/stored_geometry.h"
#include "tests/support/script_host_fixture.h"

namespace {

// A 0.01-degree square at the equator (nodes 1-4), a hole in its middle
// (nodes 6-9), a node at 10 E 50 N (5) and a lopsided bow tie (11-14)
// whose larger loop runs clockwise.
class ObjectMethodsTest : public ScriptHostFixture {
 protected:
  ObjectMethodsTest() {
    // Each node is id, longitude, projected latitude. Way 100 runs clockwise and the hole, way
    // 101, counter-clockwise. The bow tie crosses itself at (0.0075, 0.0075), and its clockwise
    // loop has nine times the area of the other, so its total orientation is right and only the
    // crossing is wrong. Nodes 98 and 99 are deliberately absent here: tests use them for ways
    // with missing points.
    storeElements({{1, 0, 0},
                   {2, 0.01, 0},
                   {3, 0.01, 0.01},
                   {4, 0, 0.01},
                   {5, 10, projectLatitude(50)},
                   {6, 0.004, 0.004},
                   {7, 0.006, 0.004},
                   {8, 0.006, 0.006},
                   {9, 0.004, 0.006},
                   {11, 0, 0},
                   {12, 0.01, 0.01},
                   {13, 0.01, 0},
                   {14, 0, 0.03}},
                  {{100, {1, 4, 3, 2, 1}}, {101, {6, 7, 8, 9, 6}}, {102, {11, 14, 13, 12, 11}}});
  }

  // A processor whose node_function and way_function run `body` on `o`.
  std::unique_ptr<OsmLuaProcessing> host(const std::string &body) {
    // Both functions get the same body, so a test need not care which one an object reaches.
    // Relations are seen through them too, as the script defines no others.
    return makeProcessor("function node_function(o)\n" + body + "\nend\nfunction way_function(o)\n" + body + "\nend\n");
  }

  void node(OsmLuaProcessing &p, NodeId id, const OsmTagList &tags = {}) {
    // Only id 5 has a position of its own; a node with another id is placed at the origin.
    const TestNode &n = id == 5 ? fiftyNorth : origin;
    // Coordinates are passed as integers in units of 1e-7 degrees. Rounding keeps a product just
    // below a whole number from losing a unit, and even 180 degrees, 1.8e9, fits in 32 bits.
    p.processNode(id, LatpLon{int32_t(std::lround(n.latp * 1e7)), int32_t(std::lround(n.lon * 1e7))}, tags);
  }
  void way(OsmLuaProcessing &p, uint64_t id, std::vector<uint64_t> nodes, const OsmTagList &tags = {}) {
    p.processWay(id, nodes, tags);
  }
  // Members are way ids and have to be among the ways stored by the constructor. A way, in
  // contrast, is given its node ids directly, so its own id is free.
  void relation(OsmLuaProcessing &p, uint64_t id, std::vector<uint64_t> outer, std::vector<uint64_t> inner = {}) {
    p.processRelation(id, outer, inner, {});
  }

  // The only object in the tile index.
  const OutputObject &onlyOutput() {
    const auto placed = placedObjects();
    EXPECT_EQ(placed.size(), 1u);
    // A function that returns a reference cannot use ASSERT, so a wrong count is only noted and an
    // empty index yields this placeholder. It is static so that the reference stays valid after
    // the return.
    static OutputObject none(OutputGeometryType::POINT, 0, 0, nullptr, nullptr);
    return placed.empty() ? none : *placed.begin()->first;
  }

  const TestNode origin{0, 0, 0};
  const TestNode fiftyNorth{5, 10, projectLatitude(50)};
};

// An equator square of side 0.01 degrees: R² · Δλ · (sin φ2 − sin φ1),
// worked by hand with R = 6371000 m.
constexpr double kSquareArea = 1.236431e6;
// 0.01 degrees of a great circle: 2πR / 36000.
constexpr double kHundredthDegree = 1111.9508;

std::string attributesText(const OutputObject &object) {
  std::string text;
  for (const kv_with_minzoom &entry : *object.attributeSet) {
    // An entry reads "key@minzoom=value;". Numbers get an "f" in front, so a numeric 0 appears as
    // f0.000000 and cannot be taken for a string.
    text += entry.key + "@" + std::to_string(entry.minzoom) + "=";
    if (entry.value.has_string_value()) text += entry.value.string_value();
    if (entry.value.has_float_value()) text += "f" + std::to_string(entry.value.float_value());
    if (entry.value.has_bool_value()) text += entry.value.bool_value() ? "true" : "false";
    text += ";";
  }
  return text;
}

}  // namespace

TEST_F(ObjectMethodsTest, IdHoldsFindAndIsClosedReadTheCurrentObject) {
  auto p = host(
      "id, holds, lacks, found, missing, closed = o:Id(), o:Holds('name'), o:Holds('nope'), o:Find('name'),"
      " o:Find('nope'), o:IsClosed()");
  // The script leaves its findings in globals, which are overwritten for each object, so this has
  // to be called after every one. The brackets make an empty string visible.
  const auto read = [&p] {
    return luaValue(*p, "id") + " " + luaValue(*p, "holds") + " " + luaValue(*p, "lacks") + " [" +
           luaValue(*p, "found") + "] [" + luaValue(*p, "missing") + "] " + luaValue(*p, "closed");
  };
  // The tags come in any order; the lookups search a sorted copy.
  node(*p, 5, {{"z", "1"}, {"name", "Spire"}, {"a", "2"}});
  EXPECT_EQ(read(), "5 true false [Spire] [] false");
  // The id is read as a signed 64-bit value: 0x8000000000000001 is -2^63 + 1. A double cannot hold
  // that number exactly, so the full digits show that the id does not pass through a Lua number.
  way(*p, 0x8000000000000001ULL, {1, 2, 3}, {{"name", "Open"}});
  EXPECT_EQ(read(), "-9223372036854775807 true false [Open] [] false");
  // This way has no tags, so a name still found here would be left over from the way before.
  way(*p, 100, {1, 4, 3, 2, 1});
  EXPECT_EQ(read(), "100 false false [] [] true");
  relation(*p, 9, {100});
  EXPECT_EQ(read(), "9 false false [] [] true");
}

TEST_F(ObjectMethodsTest, AreaLengthAndCentroidMeasureOnTheSphere) {
  auto p = host("area, length = o:Area(), o:Length() local c = o:Centroid() lat, lon = c[1], c[2]");
  const auto number = [&p](const char *name) { return std::stod(luaValue(*p, name)); };
  node(*p, 5);
  EXPECT_EQ(number("area"), 0);
  EXPECT_EQ(number("length"), 0);
  // Looser than the checks on the ways below: the node's projected latitude was rounded to 1e-7
  // degrees before it came back as a latitude.
  EXPECT_NEAR(number("lat"), 50, 1e-6);
  EXPECT_NEAR(number("lon"), 10, 1e-6);
  // Closed either way round: the same positive area.
  way(*p, 100, {1, 4, 3, 2, 1});
  EXPECT_NEAR(number("area"), kSquareArea, kSquareArea * 1e-3);
  // Four sides of about 1111.95 m make some 4447.8 m, to be met within a centimetre.
  EXPECT_NEAR(number("length"), 4 * kHundredthDegree, 0.01);
  EXPECT_NEAR(number("lat"), 0.005, 1e-9);
  EXPECT_NEAR(number("lon"), 0.005, 1e-9);
  const double clockwise = number("area");
  way(*p, 103, {1, 2, 3, 4, 1});
  // Compared exactly, since reversing the direction must not change the area at all.
  EXPECT_EQ(number("area"), clockwise);
  // Open, though its ends are close: no area.
  way(*p, 104, {1, 2, 3, 4});
  EXPECT_EQ(number("area"), 0);
  EXPECT_NEAR(number("length"), 3 * kHundredthDegree, 0.01);
  // A relation: outer ring less its hole; the length is the outer ring's.
  relation(*p, 9, {100}, {101});
  // The hole measures 0.002 by 0.002 degrees, which is 4 % of the 0.01 by 0.01 square, so 96 %
  // remains. It lies in the middle and thus leaves the centroid where it was.
  EXPECT_NEAR(number("area"), kSquareArea * 0.96, kSquareArea * 1e-3);
  EXPECT_NEAR(number("length"), 4 * kHundredthDegree, 0.01);
  EXPECT_NEAR(number("lat"), 0.005, 1e-9);
}

TEST_F(ObjectMethodsTest, CentroidOfAWayWithoutPoints) {
  auto p = host("o:LayerAsCentroid('points')");
  testing::internal::CaptureStderr();
  // Neither node is stored, so the way has no points to take a centroid of. LayerAsCentroid
  // reports that, makes no output and lets the script go on.
  way(*p, 20, {98, 99});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Problem geometry way 20: Boost.Geometry Centroid calculation exception\n");
  EXPECT_TRUE(buckets.tileLists().empty());
  // Asked for directly, it ends the script.
  auto q = host("o:Centroid()");
  testing::internal::CaptureStderr();
  EXPECT_THROW(way(*q, 20, {98, 99}), ScriptError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lua runtime error: Boost.Geometry Centroid calculation exception\n");
}

TEST_F(ObjectMethodsTest, LayerMakesPointsLinesAndPolygonsByObjectAndAreaFlag) {
  struct Case {
    const char *what;
    const char *body;
    char kind;  // 'n' node 5, 'o' open way 1-2-3-4, 't' two-node way, 'r' relation of way 100
    int outputs;
    OutputGeometryType type;
    std::size_t points;  // of the stored line or of the first polygon's outer ring
  };
  const Case cases[] = {
      {"a node gives a point whatever the flag", "o:Layer('points', true)", 'n', 1, OutputGeometryType::POINT, 1},
      {"an open way as an area is closed by the repair", "o:Layer('areas', true)", 'o', 1, OutputGeometryType::POLYGON,
       5},
      {"an open way as a line", "o:Layer('roads', false)", 'o', 1, OutputGeometryType::LINESTRING, 4},
      {"two nodes are too few for an area", "o:Layer('areas', true)", 't', 0, OutputGeometryType::POLYGON, 0},
      {"two nodes make a line", "o:Layer('roads', false)", 't', 1, OutputGeometryType::LINESTRING, 2},
      {"a relation's area is stored as assembled", "o:Layer('areas', true)", 'r', 1, OutputGeometryType::POLYGON, 5},
      {"a relation as a line is its first outer ring", "o:Layer('roads', false)", 'r', 1,
       OutputGeometryType::LINESTRING, 5},
  };
  for (const Case &c : cases) {
    // The index belongs to the fixture and outlives each case; without this, the outputs of
    // earlier cases would be counted again.
    buckets.clear();
    auto p = host(c.body);
    switch (c.kind) {
      case 'n': node(*p, 5); break;
      case 'o': way(*p, 30, {1, 2, 3, 4}); break;
      case 't': way(*p, 31, {1, 2}); break;
      default: relation(*p, 9, {100}); break;
    }
    const auto placed = placedObjects();
    // ASSERT, because the first entry is dereferenced below and an unexpectedly empty index has
    // none.
    ASSERT_EQ(placed.size(), size_t(c.outputs)) << c.what;
    if (!c.outputs) continue;
    const OutputObject &object = *placed.begin()->first;
    EXPECT_EQ(object.geometryKind, c.type) << c.what;
    // A point has no list to measure, so it counts as one.
    std::size_t points = 1;
    if (c.type == OutputGeometryType::LINESTRING)
      points = static_cast<const StoredLinestring *>(object.geometry)->size();
    if (c.type == OutputGeometryType::POLYGON)
      points = static_cast<const StoredMultiPolygon *>(object.geometry)->front().outer().size();
    EXPECT_EQ(points, c.points) << c.what;
  }
}

TEST_F(ObjectMethodsTest, LayerReportsInvalidGeometriesOnlyWhenVerbose) {
  struct Case {
    const char *what;
    bool verbose;
    char kind;  // 'c' counter-clockwise closed way, 'b' bow-tie way, 'r' bow-tie relation, 'm' line of one point
    const char *out;
    int outputs;
  };
  const Case cases[] = {
      {"wrong orientation, repaired", true, 'c', "Way 40 has the wrong orientation\n", 1},
      {"wrong orientation, silent", false, 'c', "", 1},
      {"self-crossing way", true, 'b', "Way 41 has self-intersections\n", 1},
      {"self-crossing relation", true, 'r', "Relation 42 has self-intersections\n", 1},
      {"a line of one point is dropped", true, 'm', "Way 43 has too few points\n", 0},
  };
  for (const Case &c : cases) {
    buckets.clear();
    verboseOutput = c.verbose;
    auto p = host(c.kind == 'm' ? "o:Layer('roads', false)" : "o:Layer('areas', true)");
    // These geometry messages go to standard output, unlike the script errors and missing-layer
    // notes, which the other tests capture from standard error.
    testing::internal::CaptureStdout();
    switch (c.kind) {
      // The same square as way 100 but counter-clockwise, so its direction is the only thing to
      // repair.
      case 'c': way(*p, 40, {1, 2, 3, 4, 1}); break;
      case 'b': way(*p, 41, {11, 14, 13, 12, 11}); break;
      case 'r': relation(*p, 42, {102}); break;
      // Node 99 is not stored, which leaves one point, too few for a line.
      default: way(*p, 43, {1, 99}); break;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
    EXPECT_EQ(placedObjects().size(), size_t(c.outputs)) << c.what;
  }
}

TEST_F(ObjectMethodsTest, AttributesGoOnTheLastOutputInOrderWithoutDuplicates) {
  // The first attribute belongs to the line, and everything after the second Layer call to the
  // polygon. The script includes an empty string, which is not stored, and a repeated pair, which
  // is stored once, while the same key with another value is kept.
  auto p = host(
      "o:Layer('roads', false) o:Attribute('first', 'only')\n"
      "o:Layer('areas', true)\n"
      "o:Attribute('empty', '') o:AttributeNumeric('zero', 0) o:AttributeBoolean('flag', false)\n"
      "o:Attribute('name', 'x') o:Attribute('name', 'x') o:Attribute('name', 'y') o:Attribute('late', 'z', 12)\n");
  way(*p, 50, {1, 4, 3, 2, 1});
  std::map<OutputGeometryType, std::string> byType;
  for (const auto &entry : placedObjects()) byType[entry.first->geometryKind] = attributesText(*entry.first);
  EXPECT_EQ(byType[OutputGeometryType::LINESTRING], "first@0=only;");
  // The minimum zoom orders entries before the key does: "late" would sort ahead of "name", but at
  // zoom 12 it comes last.
  EXPECT_EQ(byType[OutputGeometryType::POLYGON], "flag@0=false;name@0=x;name@0=y;zero@0=f0.000000;late@12=z;");
  EXPECT_EQ(layers.specs[0].attributeKinds, (std::map<std::string, uint32_t>{{"first", 0}}));
  // The kinds are 0 for strings, 1 for numbers and 2 for booleans. The skipped empty string leaves
  // no key here either.
  EXPECT_EQ(layers.specs[1].attributeKinds,
            (std::map<std::string, uint32_t>{{"flag", 2}, {"late", 0}, {"name", 0}, {"zero", 1}}));
}

TEST_F(ObjectMethodsTest, MinZoomSaturatesAndZOrderKeepsOneSignedByte) {
  struct Case {
    const char *call;
    int minimumZoom;
    int zOrder;
  };
  const Case cases[] = {
      {"o:MinZoom(12)", 12, 0},  {"o:MinZoom(16)", 16, 0}, {"o:MinZoom(17)", 17, 0},  {"o:MinZoom(300)", 255, 0},
      {"o:MinZoom(-1)", 255, 0}, {"o:MinZoom(2.9)", 2, 0}, {"o:ZOrder(127)", 0, 127}, {"o:ZOrder(-128)", 0, -128},
  };
  // MinZoom(-1) ends at 255 like MinZoom(300): it is too large once taken as unsigned, and large
  // values stop at the limit. The fraction of 2.9 is cut off, not rounded. Each case also expects
  // the value it does not set to stay 0.
  for (const Case &c : cases) {
    buckets.clear();
    auto p = host(std::string("o:Layer('points', false) ") + c.call);
    node(*p, 5);
    const OutputObject &object = onlyOutput();
    EXPECT_EQ(object.minimumZoom, c.minimumZoom) << c.call;
    EXPECT_EQ(object.z_order, c.zOrder) << c.call;
  }
}

TEST_F(ObjectMethodsTest, DecoratingBeforeAnyLayerChangesNothingAndSaysSoWhenVerbose) {
  // ZOrder(500) is out of range, yet the script does not fail, so the missing layer is noticed
  // before the value is checked.
  const std::string body =
      "o:Attribute('a', 'b') o:AttributeNumeric('n', 1) o:AttributeBoolean('f', true) o:MinZoom(3) o:ZOrder(500)";
  for (bool verbose : {false, true}) {
    verboseOutput = verbose;
    auto p = host(body);
    testing::internal::CaptureStderr();
    node(*p, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              verbose ? "Can't add Attribute if no Layer set\nCan't add Attribute if no Layer set\n"
                        "Can't add Attribute if no Layer set\nCan't set minimum zoom if no Layer set\n"
                        "Can't set z_order if no Layer set\n"
                      : "");
  }
  EXPECT_TRUE(buckets.tileLists().empty());
  // The layers' attribute lists must stay empty as well, or a layer would announce keys that no
  // output carries.
  for (const LayerSpec &spec : layers.specs) EXPECT_TRUE(spec.attributeKinds.empty());
}

TEST_F(ObjectMethodsTest, LayerAsCentroidNamesItsLayerInTheError) {
  auto p = host("o:LayerAsCentroid('nope')");
  testing::internal::CaptureStderr();
  EXPECT_THROW(node(*p, 5), ScriptError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lua runtime error: ERROR: LayerAsCentroid(): a layer named as \"nope\" doesn't exist.\n");
}

TEST_F(ObjectMethodsTest, AnOutputsIdIsTheObjectsOrTheRelationsSyntheticId) {
  auto p = host("o:LayerAsCentroid('points')");
  node(*p, 5);
  EXPECT_EQ(onlyOutput().outputId, 5u);
  buckets.clear();
  // The counter is shared by the whole process, so without a reset the expected id would depend on
  // the tests that ran before.
  OsmLuaProcessing::resetSyntheticIdsForTesting();
  relation(*p, 9, {100});
  // The relation's own id, 9, does not appear; the first synthetic id after a reset lies just
  // below the largest 64-bit value.
  EXPECT_EQ(onlyOutput().outputId, UINT64_MAX - 1);
}
