// Shapefile layers in a whole run: read before the PBF input, written as
// their own tile layer, and queried by the script through a layer index.
#include <gtest/gtest.h>

#include "tests/app/decoded_tiles.h"
#include "tests/app/run_fixture.h"
#include "tests/support/shapefile_writer.h"

using namespace run_fixture;

namespace {

// The west part of the village tile: longitudes 11.25-11.26, so Main Street
// (11.2505-11.2661) crosses it and the building (11.2607-11.2629) does not.
void writeWestZone(const TempDir &dir) {
  ShapefileContents zones;
  zones.shapeType = SHPT_POLYGON;
  zones.fields = {{"name", FTString, 20}};
  zones.entries = {
      {{{{11.25, 47.99}, {11.25, 48.01}, {11.26, 48.01}, {11.26, 47.99}, {11.25, 47.99}}}, {std::string("West Zone")}}};
  writeShapefile(dir.file("zones"), zones);
}

const char *const kZoneLayer =
    R"("zones":{"minzoom":14,"maxzoom":14,"source":"zones.shp","source_columns":["name"],"index":true,"index_column":"name"},)";

// The village profile, plus the zones each road or building meets.
const char *const kZoneQueries = R"(
local plain_way_function = way_function
function way_function(way)
  plain_way_function(way)
  if way:Find("highway") ~= "" then
    way:Attribute("zones", table.concat(way:FindIntersecting("zones"), ";"))
  elseif way:Find("building") ~= "" and way:Intersects("zones") then
    way:Attribute("in_zone", "yes")
  end
end
)";

}  // namespace

TEST(ShapefileLayer, IsWrittenAndAnswersTheScriptsQueries) {
  TempDir dir;
  prepareVillage(dir);
  writeWestZone(dir);
  dir.write("config.json", config("", kZoneLayer));
  dir.write("process.lua", std::string(kProfile) + kZoneQueries);
  const RunResult r =
      runGravelkin({"village.osm.pbf", "--output", "out", "--bbox", "11.24,47.98,11.30,48.02"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Reading .shp zones\nReading .pbf village.osm.pbf\n")) << r.out;

  const std::string tiles = decoded::describe(decoded::readTileSet(dir.file("out")));
  EXPECT_TRUE(contains(tiles, "14/8704/5695 roads LINESTRING class=primary,name=Main Street,zones=West Zone ("))
      << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 buildings POLYGON  (2000 3000,")) << tiles;  // not in the zone
  EXPECT_TRUE(contains(tiles, "14/8704/5695 zones POLYGON name=West Zone (")) << tiles;
  EXPECT_FALSE(contains(tiles, "13/4352/2847 zones")) << tiles;  // the layer starts at 14
}

TEST(ShapefileLayer, NeedsABoundingBox) {
  TempDir dir;
  prepareVillage(dir);
  writeWestZone(dir);
  // An indexed layer without a source before it: its index is made, and the
  // run stops only at the layer that has a source.
  dir.write("config.json",
            config("", R"("named":{"minzoom":14,"maxzoom":14,"index":true},)" + std::string(kZoneLayer)));
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't read shapefiles unless a bounding box is provided.\n");
  EXPECT_FALSE(contains(r.out, "Reading")) << r.out;
}

TEST(ShapefileLayer, AMissingShapefileEndsTheRun) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("config.json", config("", kZoneLayer));
  const RunResult r =
      runGravelkin({"village.osm.pbf", "--output", "out", "--bbox", "11.24,47.98,11.30,48.02"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Couldn't open shapefile zones.shp for layer zones: ")) << r.err;
  EXPECT_FALSE(contains(r.out, "Reading .pbf")) << r.out;
}

TEST(ShapefileLayer, NodeKeysAreReadAfterTheShapefiles) {
  TempDir dir;
  prepareVillage(dir);
  writeWestZone(dir);
  dir.write("config.json", config("", kZoneLayer));
  dir.write("process.lua", "function way_function(way) end\n");  // no node_keys
  const RunResult r =
      runGravelkin({"village.osm.pbf", "--output", "out", "--bbox", "11.24,47.98,11.30,48.02"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lua runtime error: type mismatch\n");
  EXPECT_TRUE(contains(r.out, "Reading .shp zones\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Reading .pbf")) << r.out;
}

// A land polygon of 20 by 20 degrees in a layer that stops at zoom 4, in a
// run that goes down to zoom 14: at the base zoom it would cover some ten
// million tiles. Its tiles end with its layer; deeper tiles hold the village
// only.
TEST(ShapefileLayer, ShapesArePlacedOnlyDownToTheirLayersDeepestZoom) {
  TempDir dir;
  prepareVillage(dir);
  ShapefileContents land;
  land.shapeType = SHPT_POLYGON;
  land.entries = {{{{{0, 40}, {0, 60}, {20, 60}, {20, 40}, {0, 40}}}, {}}};
  writeShapefile(dir.file("land"), land);
  dir.write("config.json", config("", R"("land":{"minzoom":0,"maxzoom":4,"source":"land.shp"},)",
                                  R"("minzoom":0,"maxzoom":14,"basezoom":14)"));
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out", "--bbox", "-10,30,30,70"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;

  const decoded::TileSet tiles = decoded::readTileSet(dir.file("out"));
  const std::string described = decoded::describe(tiles);
  EXPECT_TRUE(contains(described, "4/8/5 land POLYGON")) << described;  // the tile holding 11.25 E, 48 N
  // Zoom 5 and deeper: one tile per zoom, the village's own.
  for (unsigned zoom = 5; zoom <= 14; ++zoom) {
    size_t atZoom = 0;
    for (const auto &entry : tiles) atZoom += entry.first.rfind(std::to_string(zoom) + "/", 0) == 0;
    EXPECT_EQ(atZoom, 1u) << "zoom " << zoom;
  }
}
