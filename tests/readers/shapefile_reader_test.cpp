/*
 * Loads shapefiles through the reader and compares the stored objects, their attributes and the
 * messages written. Each test describes the records in memory, has them written as .shp, .shx and
 * .dbf files, adds a layer that names them, and calls the fixture's load, which runs the reader
 * with an optional Lua script. Layers must be added before load, and the script processor is
 * created on the first load and then kept, so a test that needs another script resets it. Geometry
 * is compared in longitude and projected latitude. The last tests run over real files where they
 * are present, and over every shortened form of a small one.
 */
#include "readers/shapefile_reader.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/coordinates.h"
#include "core/run_failure.h"
#include "script/osm_lua_processing.h"
#include "store/element_store.h"
#include "store/shape_object_store.h"
#include "store/stored_geometry.h"
#include "tests/support/layer_spec.h"
#include "tests/support/run_binary.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/temp_dir.h"

namespace {

// Stands for a coordinate that is not finite; the reader is expected to leave such vertices out
// and report them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Longitudes 0..10 and latitudes 0..10 (latp 0 .. 10.05).
const GeoBox kTenDegrees(GeoPoint(0, 0), GeoPoint(10, projectLatitude(10)));
// The y values are projected latitudes, which reach 180 near 85.05 degrees, so this covers the
// whole square map.
const GeoBox kWorld(GeoPoint(-180, -180), GeoPoint(180, 180));

// Goes up the west side first, then east, down and back, which is clockwise with y pointing up. In
// a shapefile clockwise rings are outer rings and the others are holes. The first corner is
// repeated to close the ring.
ShapefilePart square(double x0, double y0, double size, bool clockwise = true) {
  ShapefilePart part{{x0, y0}, {x0, y0 + size}, {x0 + size, y0 + size}, {x0 + size, y0}, {x0, y0}};
  if (!clockwise) std::reverse(part.begin(), part.end());
  return part;
}

// The default single cell fits kIdField; records written with other fields need one cell for each
// field.
ShapefileEntry shape(std::vector<ShapefilePart> parts, std::vector<ShapefileCell> cells = {0}) {
  return ShapefileEntry{std::move(parts), std::move(cells)};
}

const std::vector<ShapefileField> kIdField{{"id", FTInteger}};

bool startsWith(const std::string &text, const std::string &prefix) {
  // A text shorter than the prefix simply compares unequal, so no length check is needed.
  return text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string &text, const std::string &suffix) {
  // The size check has to come first, since the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The lines the reader writes about a record of a real file.
bool explainedRecordLine(const std::string &line) {
  if (!startsWith(line, "Shapefile entity #")) return false;
  if (endsWith(line, " not supported")) return true;
  return contains(line, " type 5 is invalid. Parts:") &&
         (endsWith(line, "... corrected") || contains(line, "... failed to correct. Reason: "));
}

// A readable form of an attribute set: "key=kind:value" in set order.
std::string attributesOf(const OutputObject &object) {
  std::string text;
  // No set at all gives "(none)", whereas an empty set gives an empty text, so tests can tell the
  // two apart.
  if (!object.attributeSet) return "(none)";
  for (const kv_with_minzoom &attribute : *object.attributeSet) {
    const vector_tile::Tile_Value &value = attribute.value;
    std::ostringstream out;
    // The letter keeps the stored type visible: a float and a double of the same value would
    // otherwise print alike. Table columns arrive as d or i, while numbers returned by a script
    // arrive as f.
    if (value.has_string_value())
      out << "s:" << value.string_value();
    else if (value.has_float_value())
      out << "f:" << value.float_value();
    else if (value.has_double_value())
      out << "d:" << value.double_value();
    else if (value.has_int_value())
      out << "i:" << value.int_value();
    else if (value.has_bool_value())
      out << "b:" << (value.bool_value() ? "true" : "false");
    text += (text.empty() ? "" : " ") + attribute.key + "=" + out.str();
  }
  return text;
}

std::vector<GeoPoint> pointsOfLine(const OutputObject &object) {
  // The cast is unchecked, so the caller must know that the object is a line.
  const auto &line = *static_cast<const StoredLinestring *>(object.geometry);
  return std::vector<GeoPoint>(line.begin(), line.end());
}

template <typename Ring>
double westOf(const Ring &ring) {
  // Starts at infinity, so the first point always replaces it.
  double west = std::numeric_limits<double>::infinity();
  for (const GeoPoint &point : ring) west = std::min(west, point.x());
  return west;
}

std::string wktOf(const OutputObject &object) {
  std::ostringstream out;
  // Six significant digits in total, so a projected latitude of 10 degrees prints as 10.0512 and
  // rounding noise stays out of the comparison.
  out << std::setprecision(6) << boost::geometry::wkt(*static_cast<const StoredMultiPolygon *>(object.geometry));
  return out.str();
}

class ShapefileReaderTest : public testing::Test {
 protected:
  static constexpr unsigned kBaseZoom = 14;

  // Every fixture starts with a clean failure state and clears it again in the destructor, because
  // tests here provoke runs that end early.
  ShapefileReaderTest() : shapes(elements, kBaseZoom), buckets(kBaseZoom), attributeStore(1) {
    config.basezoom = kBaseZoom;
    resetRunFailureForTesting();
  }
  ~ShapefileReaderTest() override { resetRunFailureForTesting(); }

  // The layer "shapes" reads `source`; with an index when indexColumn is set.
  void addLayer(const std::string &source, std::vector<std::string> columns = {}, bool allColumns = true,
                const std::string &indexColumn = "") {
    // The reader is always given layer 0, so a test that adds a second layer has to replace the
    // table first.
    LayerSpec spec = testLayer("shapes");
    spec.source = source;
    spec.source_columns = std::move(columns);
    spec.allColumns = allColumns;
    spec.hasIndex = !indexColumn.empty();
    spec.index_column = indexColumn;
    layers.addLayer(std::move(spec));
    // The index is created under the layer's name before loading, so that the reader has somewhere
    // to enter the shapes.
    if (!indexColumn.empty()) shapes.addLayerRtree("shapes");
  }

  std::string write(const ShapefileContents &contents) { return writeShapefile(dir.file("layer"), contents); }

  // Loads the layer with the script (empty: no attribute_function) and
  // returns what went to standard error; standard output lands in `out`.
  std::string load(const GeoBox &box, const std::string &script = "") {
    // Built on first use, after the test has added its layers. Later calls ignore their script
    // argument until the processor is reset.
    if (!processor) {
      config.layerTable = layers;
      processor = std::make_unique<OsmLuaProcessing>(elements, config, layers, dir.write("process.lua", script), shapes,
                                                     buckets, attributeStore);
    }
    // The reader talks to Lua through this stack; a value left behind per record would pile up
    // over a large file.
    const int top = lua_gettop(processor->luaState());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    try {
      loadShapefileLayer(box, layers, 0, shapes, *processor, attributeStore);
    } catch (...) {
      // Captures must be ended before the exception travels on, or the next capture in the test
      // would fail. The texts are kept in the members, so a test that catches the exception can
      // still read them.
      out = testing::internal::GetCapturedStdout();
      err = testing::internal::GetCapturedStderr();
      throw;
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lua_gettop(processor->luaState()), top) << "the Lua stack is left as it was";
    return err;
  }

  const std::vector<OutputObjectHandle> &objects() const { return shapes.objects(); }

  // The processor is built from the stores, so it is declared after them and destroyed before
  // them.
  TempDir dir;
  ElementStore elements;
  Config config;
  LayerTable layers;
  ShapeObjectStore shapes;
  TileBuckets buckets;
  AttributeStore attributeStore;
  std::unique_ptr<OsmLuaProcessing> processor;
  std::string out, err;
};

}  // namespace

TEST_F(ShapefileReaderTest, PointsAreKeptOnlyStrictlyInsideTheBox) {
  ShapefileContents contents;
  contents.fields = kIdField;
  // One record for each point. Entities 0, 2, 3 and 4 lie exactly on an edge and 5 lies outside,
  // so only 1 and 6 remain; 7 and 8 have no usable coordinate.
  for (const ShapefileVertex &vertex : std::vector<ShapefileVertex>{
           {0, 5}, {5, 5}, {10, 5}, {5, 0}, {5, 10}, {-3, 5}, {0.001, 0.001}, {kNaN, 5}, {5, kNaN}})
    contents.entries.push_back(shape({{vertex}}));
  addLayer(write(contents));
  // The two points with a coordinate that is not a number are reported.
  EXPECT_EQ(load(kTenDegrees),
            "Shapefile entity #7 type 1: 1 vertices with a coordinate that is not a finite number left out\n"
            "Shapefile entity #8 type 1: 1 vertices with a coordinate that is not a finite number left out\n");
  ASSERT_EQ(objects().size(), 2u);
  // Points are stored as (lon, latp) × 1e7.
  const GeoPoint &inside = *static_cast<const GeoPoint *>(objects()[0]->geometry);
  // Here 5 degrees becomes 5e7. Lines and polygons keep unscaled coordinates, as the other tests
  // show.
  EXPECT_DOUBLE_EQ(inside.x(), 5e7);
  EXPECT_NEAR(inside.y(), projectLatitude(5) * 1e7, 1e-6);
  EXPECT_EQ(objects()[0]->geometryKind, OutputGeometryType::POINT);
  // Ids count stored objects, not records: entity 6 is the second to be stored and gets id 1.
  EXPECT_EQ(objects()[1]->outputId, 1u);
}

TEST_F(ShapefileReaderTest, APolylineCrossingTheBoxTwiceGivesTwoObjectsWithTheirOwnCall) {
  ShapefileContents contents;
  contents.shapeType = SHPT_ARC;
  contents.fields = {{"name", FTString, 20}};
  // The line enters from the west, leaves through the top at x = 3, comes back down at x = 6 and
  // leaves to the east, so clipping cuts it into two pieces.
  contents.entries.push_back(shape({{{-5, 5}, {3, 5}, {3, 15}, {6, 15}, {6, 5}, {15, 5}}}, {std::string("river")}));
  addLayer(write(contents));
  // The script's counter goes into the name, which shows that the function runs once per stored
  // piece and not once per record.
  EXPECT_EQ(load(kTenDegrees,
                 "calls = 0\n"
                 "function attribute_function(attributes, layer)\n"
                 "  calls = calls + 1\n"
                 "  return { name = attributes.name .. ' ' .. calls, layer = layer }\n"
                 "end\n"),
            "");
  ASSERT_EQ(objects().size(), 2u);
  // The cut points lie on the box's edge in projected latitude, so the expected values have to be
  // projected as well.
  const double top = projectLatitude(10), five = projectLatitude(5);
  const std::vector<GeoPoint> first = pointsOfLine(*objects()[0]), second = pointsOfLine(*objects()[1]);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_TRUE(boost::geometry::equals(GeoLine(first.begin(), first.end()),
                                      GeoLine{GeoPoint(0, five), GeoPoint(3, five), GeoPoint(3, top)}));
  EXPECT_TRUE(boost::geometry::equals(GeoLine(second.begin(), second.end()),
                                      GeoLine{GeoPoint(6, top), GeoPoint(6, five), GeoPoint(10, five)}));
  EXPECT_EQ(attributesOf(*objects()[0]), "layer=s:shapes name=s:river 1");
  EXPECT_EQ(attributesOf(*objects()[1]), "layer=s:shapes name=s:river 2");
  // Kind 0 stands for text; other tests show 1 for numbers and 2 for booleans.
  EXPECT_EQ(layers.specs[0].attributeKinds, (std::map<std::string, uint32_t>{{"layer", 0}, {"name", 0}}));
}

TEST_F(ShapefileReaderTest, NearVerticesAndFarLatitudesOfLinesAreTidied) {
  ShapefileContents contents;
  contents.shapeType = SHPT_ARC;
  contents.fields = kIdField;
  // A vertex 1e-9 after the first is dropped; the last vertex, as close to
  // the one before it, is kept. A NaN latitude is left out, and 89.9 is
  // clamped to the edge of the grid before projection.
  contents.entries.push_back(shape({{{1, 1}, {1 + 1e-9, 1}, {2, 1}, {2 + 1e-9, 1}}}));
  contents.entries.push_back(shape({{{4, 80}, {4.5, kNaN}, {5, 89.9}, {6, 80}}}));
  addLayer(write(contents));
  EXPECT_EQ(load(kWorld),
            "Shapefile entity #1 type 3: 1 vertices with a coordinate that is not a finite number "
            "left out\n");
  ASSERT_EQ(objects().size(), 2u);
  const std::vector<GeoPoint> near = pointsOfLine(*objects()[0]);
  // Four vertices became three: 1, 2 and 2 + 1e-9. Keeping the last one means a line still ends
  // exactly where the input does.
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[1].x(), 2);
  EXPECT_EQ(near[2].x(), 2 + 1e-9);
  const std::vector<GeoPoint> far = pointsOfLine(*objects()[1]);
  // The NaN vertex is gone and its neighbours are joined, so index 1 is now the clamped vertex at
  // longitude 5.
  ASSERT_EQ(far.size(), 3u);
  // latp of 85.0511 (not of the projection's own limit, 85.06, which
  // gives 180.1029); both values from the projection formula in Python.
  EXPECT_NEAR(far[1].y(), 179.99967, 1e-5);
  EXPECT_NEAR(far[2].y(), 139.58662, 1e-5);
}

TEST_F(ShapefileReaderTest, PolygonPartsBecomeOuterRingsAndHolesByOrientation) {
  ShapefileContents contents;
  contents.shapeType = SHPT_POLYGON;
  contents.fields = kIdField;
  // Clockwise outer A, counter-clockwise hole B, clockwise outer C,
  // counter-clockwise hole D.
  contents.entries.push_back(shape({square(1, 1, 3), square(2, 2, 1, false), square(6, 1, 3), square(7, 2, 1, false)}));
  addLayer(write(contents));
  EXPECT_EQ(load(kTenDegrees), "");
  ASSERT_EQ(objects().size(), 1u);
  const auto &multiPolygon = *static_cast<const StoredMultiPolygon *>(objects()[0]->geometry);
  ASSERT_EQ(multiPolygon.size(), 2u);
  // Pairs the west edge of each outer ring with that of its hole: A and B give (1, 2), C and D
  // give (6, 7). A hole put into the wrong polygon would give (1, 7). Sorting makes the order of
  // the polygons irrelevant.
  std::vector<std::pair<double, double>> outerAndHoleWest;
  for (const auto &polygon : multiPolygon) {
    ASSERT_EQ(polygon.inners().size(), 1u);
    outerAndHoleWest.emplace_back(westOf(polygon.outer()), westOf(polygon.inners()[0]));
  }
  std::sort(outerAndHoleWest.begin(), outerAndHoleWest.end());
  EXPECT_EQ(outerAndHoleWest, (std::vector<std::pair<double, double>>{{1, 2}, {6, 7}}));
}

TEST_F(ShapefileReaderTest, InvalidPolygonsAreReportedRepairedAndStored) {
  ShapefileContents contents;
  contents.shapeType = SHPT_POLYGON;
  contents.fields = kIdField;
  contents.entries.push_back(shape({square(1, 1, 2, false)}));                    // counter-clockwise
  // The second and fourth sides cross near (8.2, 5.8). The west triangle, of about 6.4 square
  // degrees, is clockwise and the east one, of about 0.4, is not, so the ring as a whole still
  // counts as clockwise and only the crossing is reported.
  contents.entries.push_back(shape({{{5, 5}, {5, 9}, {9, 5}, {9, 6}, {5, 5}}}));  // a bow tie, mostly clockwise
  addLayer(write(contents));
  const std::string messages = load(kTenDegrees);
  std::istringstream lines(messages);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "Shapefile entity #0 type 5 is invalid. Parts:1. Reason:Geometry has wrong orientation... corrected");
  ASSERT_TRUE(std::getline(lines, line));
  // Only the start and the end are compared, because the text between them comes from the geometry
  // library and lists the crossing points.
  EXPECT_TRUE(startsWith(line,
                         "Shapefile entity #1 type 5 is invalid. Parts:1. Reason:Geometry has invalid "
                         "self-intersections.") &&
              endsWith(line, "... corrected"))
      << line;
  // Two invalid records give two lines and no more.
  EXPECT_FALSE(std::getline(lines, line));
  ASSERT_EQ(objects().size(), 2u);
  for (const OutputObjectHandle &object : objects()) {
    std::string reason;
    // Checks the stored geometry itself, since a line ending in "corrected" alone does not prove
    // that the result is valid.
    EXPECT_TRUE(boost::geometry::is_valid(*static_cast<const StoredMultiPolygon *>(object->geometry), reason))
        << reason;
  }
  // The first ring, turned clockwise.
  EXPECT_NEAR(boost::geometry::area(*static_cast<const StoredMultiPolygon *>(objects()[0]->geometry)),
              2 * (projectLatitude(3) - projectLatitude(1)), 1e-9);
}

TEST_F(ShapefileReaderTest, PolygonsAreClippedAndThoseOnlyTouchingTheBoxGiveNothing) {
  ShapefileContents contents;
  contents.shapeType = SHPT_POLYGON;
  contents.fields = kIdField;
  contents.entries.push_back(shape({square(-2, 2, 2)}));  // its east edge on the box's west edge
  contents.entries.push_back(shape({square(8, 8, 4)}));   // the box's north-east corner
  contents.entries.push_back(shape({square(20, 2, 2)}));  // far outside
  addLayer(write(contents));
  EXPECT_EQ(load(kTenDegrees), "");
  // Only the second square is left. The first shares just an edge with the box, which has no area
  // and must not be stored as an empty or flat polygon.
  ASSERT_EQ(objects().size(), 1u);
  // latp of 8 and 10 (8.02612, 10.0512) from the projection formula in Python.
  EXPECT_EQ(wktOf(*objects()[0]), "MULTIPOLYGON(((8 10.0512,10 10.0512,10 8.02612,8 8.02612,8 10.0512)))");
}

TEST_F(ShapefileReaderTest, UnsupportedShapeTypesAreNamedPerRecord) {
  // The test's two records are otherwise ordinary, so it is the type alone that gets them refused.
  // One line per record is expected, not one per file.
  for (const int type : {SHPT_MULTIPOINT, SHPT_POINTZ, SHPT_ARCM}) {
    ShapefileContents contents;
    contents.shapeType = type;
    contents.fields = kIdField;
    contents.entries = {shape({{{5, 5}, {6, 6}}}), shape({{{4, 4}, {6, 6}}})};
    TempDir own;
    // A new table makes the next layer number 0 again, which is the one load reads.
    ShapefileReaderTest::layers = LayerTable();
    addLayer(writeShapefile(own.file("layer"), contents));
    EXPECT_EQ(load(kTenDegrees), "Shapefile entity #0 type " + std::to_string(type) + " not supported\n" +
                                     "Shapefile entity #1 type " + std::to_string(type) + " not supported\n");
  }
  EXPECT_TRUE(objects().empty());
}

TEST_F(ShapefileReaderTest, ColumnsBecomeTypedAttributesWithoutAScript) {
  ShapefileContents contents;
  // Numbers after the type are the field's width and, for a double, its decimals.
  contents.fields = {{"name", FTString, 20}, {"pop", FTInteger, 9}, {"area", FTDouble, 12, 3}, {"flag", FTLogical, 1}};
  contents.entries.push_back(shape({{{5, 5}}}, {std::string("Town"), 1200, 3.25, std::string("T")}));
  contents.entries.push_back(shape({{{6, 6}}}, {std::string("Village"), -7, 0.5, std::string("F")}));
  addLayer(write(contents));
  EXPECT_EQ(load(kTenDegrees), "");
  ASSERT_EQ(objects().size(), 2u);
  // Without a script each column keeps its type: an integer stays an integer, a double a double,
  // and a logical column arrives as the text T or F. Attributes are listed by key, not in column
  // order.
  EXPECT_EQ(attributesOf(*objects()[0]), "area=d:3.25 flag=s:T name=s:Town pop=i:1200");
  EXPECT_EQ(attributesOf(*objects()[1]), "area=d:0.5 flag=s:F name=s:Village pop=i:-7");
  // Integer and double columns share kind 1, text and logical columns kind 0.
  EXPECT_EQ(layers.specs[0].attributeKinds,
            (std::map<std::string, uint32_t>{{"area", 1}, {"flag", 0}, {"name", 0}, {"pop", 1}}));
}

TEST_F(ShapefileReaderTest, ConfiguredColumnsKeepTheirNamesAndTheIndexColumnNamesShapes) {
  ShapefileContents contents;
  contents.fields = {{"NAME", FTString, 20}, {"pop", FTInteger, 9}, {"unused", FTInteger, 9}};
  contents.entries.push_back(shape({{{5, 5}}}, {std::string("Town"), 1200, 1}));
  contents.entries.push_back(shape({{{6, 6}}}, {std::string("Town"), 30, 2}));
  // shapelib matches field names without regard to case.
  addLayer(write(contents), {"pop", "missing", "name"}, false, "NAME");
  EXPECT_EQ(load(kTenDegrees), "");
  ASSERT_EQ(objects().size(), 2u);
  // The key is spelled as in the layer's configuration, "name", and not as in the table. The
  // column "missing" is passed over without a message, and "unused" is absent because it was not
  // asked for.
  EXPECT_EQ(attributesOf(*objects()[0]), "name=s:Town pop=i:1200");
  // Two shapes with the same name both come back: names are listed per id, without merging
  // duplicates.
  EXPECT_EQ(shapes.namesForIds({0, 1}), (std::vector<std::string>{"Town", "Town"}));
  // Returns the complete index, so the query is narrowed by neither position nor the accepting
  // filter after it.
  const auto all = [](const ShapeRtree &index) { return std::vector<ShapeIndexEntry>(index.begin(), index.end()); };
  EXPECT_EQ(shapes.queryLayer("shapes", false, all, [](const OutputObject &) { return true; }).size(), 2u);
}

TEST_F(ShapefileReaderTest, TheScriptsResultSetsAttributesKindsAndTheMinimumZoom) {
  ShapefileContents contents;
  contents.fields = {{"name", FTString, 20}, {"zoom", FTDouble, 12, 2}};
  // Five records differ only in zoom, to try values in range, above it, below it and between whole
  // numbers. The sixth is named nan, on which the script turns the zoom into 0/0.
  for (const double zoom : {9.0, 16.0, 300.0, -3.0, 7.9})
    contents.entries.push_back(shape({{{5, 5}}}, {std::string("Lake"), zoom}));
  contents.entries.push_back(shape({{{5, 5}}}, {std::string("nan"), 0.0}));
  addLayer(write(contents));
  EXPECT_EQ(load(kTenDegrees,
                 "function attribute_function(a, layer)\n"
                 "  local z = a.zoom\n"
                 "  if a.name == 'nan' then z = 0/0 end\n"
                 "  return { _minzoom = z, kind = string.lower(a.name), area = 12.5, big = true,\n"
                 "           road_minzoom = 3 }\n"
                 "end\n"),
            "");
  ASSERT_EQ(objects().size(), 6u);
  // _minzoom is taken out and sets the object's zoom, while road_minzoom remains an ordinary
  // attribute: only the exact name has a special meaning.
  EXPECT_EQ(attributesOf(*objects()[0]), "area=f:12.5 big=b:true kind=s:lake road_minzoom=f:3");
  // Saturating, never wrapping: 16 stays 16, 300 hides the object, negative
  // and NaN show it from zoom 0.
  std::vector<int> zooms;
  for (const OutputObjectHandle &object : objects()) zooms.push_back(object->minimumZoom);
  // Fractions are cut off, so 7.9 gives 7, and 300 stops at 255.
  EXPECT_EQ(zooms, (std::vector<int>{9, 16, 255, 0, 7, 0}));
  EXPECT_EQ(layers.specs[0].attributeKinds,
            (std::map<std::string, uint32_t>{{"area", 1}, {"big", 2}, {"kind", 0}, {"road_minzoom", 1}}));
  // These two differ in minimum zoom alone, which is not part of the attributes, so they share one
  // set.
  EXPECT_EQ(objects()[0]->attributeSet, objects()[1]->attributeSet);
}

TEST_F(ShapefileReaderTest, ResultsTheScriptCannotGiveAreReportedOrRefused) {
  ShapefileContents contents;
  contents.fields = kIdField;
  // The id picks the script's branch: an explicit nil, a return without a value, and a table with
  // entries that cannot be stored.
  contents.entries = {shape({{{5, 5}}}, {1}), shape({{{5, 5}}}, {2}), shape({{{5, 5}}}, {3})};
  addLayer(write(contents));
  EXPECT_EQ(load(kTenDegrees,
                 "function attribute_function(a)\n"
                 "  if a.id == 1 then return nil end\n"
                 "  if a.id == 2 then return end\n"
                 "  return { f = print, t = { x = 1 }, [7] = 'seven' }\n"
                 "end\n"),
            "");
  ASSERT_EQ(objects().size(), 3u);
  // nil and no value both give an empty set rather than none, and neither is an error.
  EXPECT_EQ(attributesOf(*objects()[0]), "");
  EXPECT_EQ(attributesOf(*objects()[1]), "");
  // The function and the nested table are dropped one by one while the rest of the result is kept.
  // The numeric key 7 is turned into text.
  EXPECT_EQ(attributesOf(*objects()[2]), "7=s:seven");
  // Table order decides which line comes first.
  EXPECT_NE(out.find("Didn't recognise Lua output type: function\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Didn't recognise Lua output type: {'x'=1}\n"), std::string::npos) << out;
}

TEST_F(ShapefileReaderTest, AScriptErrorInAttributeFunctionEndsTheLayer) {
  ShapefileContents contents;
  contents.fields = kIdField;
  contents.entries = {shape({{{5, 5}}}, {1}), shape({{{5, 5}}}, {2})};
  addLayer(write(contents));
  struct Case {
    const char *script;
    const char *start;
    const char *detail;
  };
  // The first script returns a value that is no table, the second raises an error itself. The
  // detail is compared at the end of the line, as Lua puts the script's position before it.
  const Case cases[] = {
      {"function attribute_function() return 5 end", "lua runtime error: not table\n", ""},
      {"function attribute_function() error('no columns') end", "lua runtime error: ", "no columns\n"},
  };
  for (const Case &c : cases) {
    // Without the reset, the second case would still run the first case's script.
    processor.reset();
    resetRunFailureForTesting();
    EXPECT_THROW(load(kTenDegrees, c.script), ScriptError) << c.script;
    // load has stored the captured text before passing the exception on, so err belongs to this
    // case.
    EXPECT_TRUE(startsWith(err, c.start) && endsWith(err, c.detail) && std::count(err.begin(), err.end(), '\n') == 1)
        << err;
  }
  // The first object was stored before its attributes failed; no later
  // record was read.
  EXPECT_EQ(objects().size(), 2u);
}

TEST_F(ShapefileReaderTest, AShortAttributeTableLeavesTheLaterShapesWithoutAttributes) {
  ShapefileContents contents;
  contents.fields = {{"name", FTString, 20}};
  contents.entries = {shape({{{5, 5}}}, {std::string("a")}), shape({{{6, 6}}}, {std::string("b")}),
                      shape({{{7, 7}}}, {std::string("c")})};
  // The table ends after the first row although there are three shapes.
  contents.tableRows = 1;
  const std::string source = write(contents);
  addLayer(source, {}, true, "name");
  EXPECT_EQ(load(kTenDegrees, "function attribute_function(a) return { name = a.name } end"),
            "Shapefile " + source +
                " for layer shapes: its .dbf has 1 records for 3 shapes; the shapes from entity "
                "#1 on get no attributes\n");
  // All shapes are kept; a short table costs the later ones their attributes and names, not their
  // geometry.
  ASSERT_EQ(objects().size(), 3u);
  EXPECT_EQ(attributesOf(*objects()[0]), "name=s:a");
  EXPECT_EQ(attributesOf(*objects()[2]), "");
  // Ids without a name are left out of the answer, so three ids give one name.
  EXPECT_EQ(shapes.namesForIds({0, 1, 2}), std::vector<std::string>{"a"});
}

TEST_F(ShapefileReaderTest, AShapefileThatCannotBeOpenedEndsTheRun) {
  ShapefileContents contents;
  contents.fields = kIdField;
  contents.entries = {shape({{{5, 5}}})};
  const std::string source = write(contents);
  struct Case {
    const char *removed;  // "" for a source that names no file at all
    std::string expected;
  };
  const std::string base = dir.file("layer");
  // The removals add up: by the second case the .dbf and the .shx are both gone, yet the message
  // names the .shp or .shx, so that pair is reported ahead of the table.
  for (const Case &c : {Case{".dbf", "Couldn't open shapefile " + source + " for layer shapes: its .dbf is missing"},
                        Case{".shx", "Couldn't open shapefile " + source + " for layer shapes: its .shp or .shx"},
                        Case{".shp", "Couldn't open shapefile " + source + " for layer shapes: its .shp or .shx"}}) {
    boost::filesystem::remove(base + c.removed);
    layers = LayerTable();
    addLayer(source);
    try {
      load(kTenDegrees);
      ADD_FAILURE() << "no exit for " << c.removed;
    } catch (const RunExit &exit) {
      EXPECT_EQ(exit.status(), 1);
    }
    // Compared as a prefix, because more detail may follow the expected start.
    EXPECT_EQ(err.substr(0, c.expected.size()), c.expected) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(ShapefileReaderRealData, EveryRealShapefileLoadsWithExplainedMessages) {
  const std::string shared = sharedDataDir();
  // Skipped, not failed, where the shared files are absent.
  if (shared.empty() || !boost::filesystem::is_directory(shared + "/shp")) GTEST_SKIP() << "no shared shapefiles";

  for (const auto &entry : boost::filesystem::recursive_directory_iterator(shared + "/shp")) {
    if (entry.path().extension() != ".shp") continue;
    // Everything is built anew for each file, so objects and indexes of one shapefile do not add
    // to the next and the check for a non-empty result is per file.
    ElementStore elements;
    Config config;
    // A low base zoom: at zoom 14 the ocean's envelope alone would be
    // 2^28 tile lists.
    config.basezoom = 8;
    LayerTable layers;
    LayerSpec spec = testLayer("real");
    spec.source = entry.path().string();
    spec.allColumns = true;
    spec.hasIndex = true;
    layers.addLayer(std::move(spec));
    ShapeObjectStore shapes(elements, config.basezoom);
    shapes.addLayerRtree("real");
    TileBuckets buckets(config.basezoom);
    AttributeStore attributeStore(1);
    TempDir dir;
    // An empty script has no attribute_function, so the columns are stored as they are.
    OsmLuaProcessing processor(elements, config, layers, dir.write("process.lua", ""), shapes, buckets, attributeStore);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The box covers the whole map, so a file that stores nothing cannot be explained by clipping.
    loadShapefileLayer(GeoBox(GeoPoint(-180, -180), GeoPoint(180, 180)), layers, 0, shapes, processor, attributeStore);
    testing::internal::GetCapturedStdout();
    const std::string messages = testing::internal::GetCapturedStderr();
    // Messages are allowed as long as each is of a known kind, but at least one shape has to get
    // through.
    EXPECT_FALSE(shapes.objects().empty()) << entry.path();
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(explainedRecordLine(line)) << entry.path() << ": " << line;
    // Printed for whoever runs the test, to show how much each file contributed; nothing is
    // checked here.
    std::cout << entry.path().filename().string() << ": " << shapes.objects().size() << " objects, "
              << std::count(messages.begin(), messages.end(), '\n') << " lines\n";
  }
}

TEST_F(ShapefileReaderTest, EveryPrefixOfEachFileEndsCleanly) {
  ShapefileContents contents;
  contents.shapeType = SHPT_POLYGON;
  contents.fields = {{"name", FTString, 8}, {"pop", FTInteger, 6}};
  // Two parts with a hole, a plain square and a counter-clockwise one that needs repair, so cuts
  // fall into records of different kinds.
  contents.entries = {shape({square(1, 1, 3), square(2, 2, 1, false)}, {std::string("one"), 1}),
                      shape({square(6, 6, 2)}, {std::string("two"), 2}),
                      shape({square(5, 1, 2, false)}, {std::string("three"), 3})};
  const std::string base = dir.file("whole");
  writeShapefile(base, contents);
  const std::string cut = dir.file("cut");
  // Added once: the layer names the cut copy, whose contents change from round to round under the
  // same path.
  addLayer(cut + ".shp");
  // Every line of ours names the file or the record it is about.
  const auto ours = [](const std::string &line) {
    return startsWith(line, "Couldn't open shapefile ") || startsWith(line, "Error loading shape from shapefile ") ||
           startsWith(line, "Shapefile ");
  };
  for (const char *extension : {".shp", ".shx", ".dbf"}) {
    const auto size = boost::filesystem::file_size(base + extension);
    // Runs from an empty file to one byte short of the full size, for each of the three files in
    // turn.
    for (uintmax_t length = 0; length < size; ++length) {
      // All three files are copied again each time, because the round before shortened one of
      // them. Only one file is damaged at a time.
      for (const char *other : {".shp", ".shx", ".dbf"})
        boost::filesystem::copy_file(base + other, cut + other, boost::filesystem::copy_option::overwrite_if_exists);
      boost::filesystem::resize_file(cut + extension, length);
      try {
        // Both outcomes are accepted: the load returns with whatever could be read, or it ends the
        // run with status 1. Any other exception leaves the test and fails it.
        load(kTenDegrees);
      } catch (const RunExit &exit) {
        EXPECT_EQ(exit.status(), 1);
      }
      // Filled on both paths. A line with another beginning would come from a library and not tell
      // the user which input it is about.
      std::istringstream lines(err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(ours(line)) << extension << " cut at " << length << ": " << line;
    }
  }
}
