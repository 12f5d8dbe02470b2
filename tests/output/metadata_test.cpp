/*
 * Builds a Config and a LayerTable, binds them into a SharedData, and checks the descriptive data
 * written from them, either as rows of the metadata table or as a metadata.json file. For a
 * database, the opening rows are written first, and finishDatabaseMetadata later adds the layer
 * description and the user's own settings. The database must be open before either call, and rows
 * are read back with the sqlite3 shell after the commit. The same layer JSON is expected from both
 * outputs.
 */
#include "output/metadata.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "output/shared_data.h"
#include "tests/support/layer_spec.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// What the sqlite3 shell prints for a query on a database file.
std::string query(const std::string &path, const std::string &sql) {
  return runProgram("sqlite3", {path, sql}, ".").out;
}

LayerTable twoLayers() {
  LayerTable layers;
  layers.addLayer(testLayer("roads", 4, 14));
  layers.addLayer(testLayer("minor", 12, 13), "roads");
  // Given in the order b, a, C, while the expected JSON has C, a, b: names sort by byte value,
  // which puts capitals before small letters.
  layers.specs[0].attributeKinds = {{"b", AttributeKindString},
                                    {"a", AttributeKindNumber},
                                    {"C", AttributeKindBoolean}};
  return layers;
}

Config describedConfig() {
  Config config;
  // The quotes tell the two outputs apart: the name row holds them as they are, while
  // metadata.json must escape them.
  config.name = "Tiles \"q\"";
  config.version = "3.1";
  config.description = "d/e";
  config.minzoom = 2;
  config.maxzoom = 14;
  return config;
}

rapidjson::Document parse(const std::string &json) {
  rapidjson::Document document;
  // Parse copies the strings it needs into the document, so the result stays valid after the json
  // argument is gone.
  document.Parse(json.c_str());
  return document;
}

const char *const kLayersJson =
    R"([{"id":"roads","fields":{"C":"Boolean","a":"Number","b":"String"},"minzoom":4,"maxzoom":14},)"
    R"({"id":"minor","fields":{},"minzoom":12,"maxzoom":13}])";

}  // namespace

TEST(VectorLayers, OneObjectPerConfiguredLayerWithSortedFields) {
  // "minor" was added with "roads" as a second argument, yet it gets an object of its own with its
  // own zooms. Without layers the array is still present, but empty.
  EXPECT_EQ(vectorLayersJsonText(twoLayers()), std::string(R"({"vector_layers":)") + kLayersJson + "}");
  EXPECT_EQ(vectorLayersJsonText(LayerTable()), R"({"vector_layers":[]})");
}

TEST(DatabaseMetadata, OpeningAndClosingRows) {
  TempDir dir;
  const std::string path = dir.file("out.mbtiles");
  Config config = describedConfig();
  config.default_view = "-0.100000,51.500000,10";
  config.westLon = -0.5;
  config.eastLon = 1.25;
  config.southLat = 51.25;
  config.northLat = 51.75;
  LayerTable layers = twoLayers();
  {
    SharedData shared(config, layers);
    shared.toMbtiles = true;
    shared.tileDb.openOutputDatabase(path);
    writeOpeningMetadata(shared);
    // The settings hold one value of each sort: a string is stored without quotes, a number as its
    // text, and an object as compact JSON. The maxzoom of 12 given here is what the table ends up
    // with, not the 14 from the Config.
    const rapidjson::Document document =
        parse(R"({"settings":{"metadata":{"attribution":"© OSM","maxzoom":12,"extra":{"a":[1,1.5,true,null]}}}})");
    finishDatabaseMetadata(document, shared, layers);
    shared.tileDb.commitTransaction();
  }
  // Ordering by rowid checks the sequence of writing as well as the values. The bounds read west,
  // south, east, north, with six decimals.
  EXPECT_EQ(query(path, "SELECT name, value FROM metadata ORDER BY rowid;"),
            "name|Tiles \"q\"\ntype|baselayer\nversion|3.1\ndescription|d/e\nformat|pbf\nminzoom|2\n"
            "center|-0.100000,51.500000,10\nbounds|-0.500000,51.250000,1.250000,51.750000\n"
            "json|{\"vector_layers\":" +
                std::string(kLayersJson) + "}\nattribution|© OSM\nmaxzoom|12\nextra|{\"a\":[1,1.5,true,null]}\n");
  // The test never calls createTileIndex itself, so the index has to come from the calls above.
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_master WHERE type='index' AND name='tile_index';"), "tile_index\n");
}

TEST(DatabaseMetadata, NoCenterWithoutDefaultViewAndJsonRowCanBeReplaced) {
  TempDir dir;
  const std::string path = dir.file("out.mbtiles");
  Config config = describedConfig();
  LayerTable layers;
  {
    SharedData shared(config, layers);
    shared.tileDb.openOutputDatabase(path);
    writeOpeningMetadata(shared);
    // User metadata is written after the generated rows, and names are unique, so a "json" entry
    // takes the place of the layer description.
    finishDatabaseMetadata(parse(R"({"settings":{"metadata":{"json":"mine"}}})"), shared, layers);
    shared.tileDb.commitTransaction();
  }
  EXPECT_EQ(query(path, "SELECT count(*) FROM metadata WHERE name='center';"), "0\n");
  EXPECT_EQ(query(path, "SELECT value FROM metadata WHERE name='json';"), "mine\n");
  EXPECT_EQ(query(path, "SELECT value FROM metadata WHERE name='bounds';"),
            "-180.000000,-85.051100,180.000000,85.051100\n");
}

// Each side takes the outer of the two values. With -1, 45, 2, 52 configured and -10.5, 40, 5.25,
// 50 stored, west, south and east come from the stored row, and north stays 52.
TEST(DatabaseMetadata, MergeWidensTheBoundsWithTheStoredOnes) {
  struct Case {
    const char *stored;
    const char *expected;
  } cases[] = {
      {"-10.5,40,5.25,50", "-10.500000,40.000000,5.250000,52.000000"},  // reaches beyond on three sides
      {"0,49,1,50.5", "-1.000000,45.000000,2.000000,52.000000"},        // lies inside: unchanged
      {"1,2,three", "-1.000000,45.000000,2.000000,52.000000"},          // malformed: not used
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string path = dir.file("out.mbtiles");
    {
      MBTiles existing;
      existing.openOutputDatabase(path);
      existing.putMetadata("bounds", c.stored);
      // Committed and closed before the second connection opens the file, since the merge can read
      // only what has been stored.
      existing.commitTransaction();
    }
    Config config = describedConfig();
    config.westLon = -1;
    config.eastLon = 2;
    config.southLat = 45;
    config.northLat = 52;
    LayerTable layers;
    testing::internal::CaptureStdout();
    {
      SharedData shared(config, layers);
      shared.mergeExisting = true;
      shared.tileDb.openOutputDatabase(path);
      writeOpeningMetadata(shared);
      shared.tileDb.commitTransaction();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(query(path, "SELECT value FROM metadata WHERE name='bounds';"), std::string(c.expected) + "\n")
        << c.stored;
    // Usable bounds are merged silently; just the malformed row may, and must, print something to
    // stdout.
    EXPECT_EQ(out.empty(), std::string(c.stored) != "1,2,three") << out;
  }
}

// Members of "filemetadata" come first, in their given order, followed by the generated ones.
// Numbers are written as JSON here, so a bound reads -180.0 and not -180.000000 as in the table.
// The hint about the Content-Encoding header appears just when tiles are compressed.
TEST(MetadataJson, BytesAndHint) {
  struct Case {
    const char *settings;
    bool compress;
    const char *expectedStart;
  } cases[] = {
      {"{}", true, "{\"bounds\":[-180.0,-85.0511,180.0,85.0511],"},
      {R"({"filemetadata":{"tilejson":"2.0.0","name":"first","n":[1,{"x":null}]}})", false,
       R"({"tilejson":"2.0.0","name":"first","n":[1,{"x":null}],"bounds":[-180.0,-85.0511,180.0,85.0511],)"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    Config config = describedConfig();
    config.compressTiles = c.compress;
    LayerTable layers = twoLayers();
    SharedData shared(config, layers);
    shared.outputTarget = dir.file("tiles/nested");  // made when missing
    testing::internal::CaptureStdout();
    emitMetadataJson(parse(std::string(R"({"settings":)") + c.settings + "}"), shared, layers);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.compress ? "When serving compressed tiles, make sure to include 'Content-Encoding: gzip' in "
                                "your webserver configuration for serving pbf files\n"
                              : "");
    EXPECT_EQ(readFile(dir.file("tiles/nested/metadata.json")),
              std::string(c.expectedStart) +
                  R"("name":"Tiles \"q\"","version":"3.1","description":"d/e","minzoom":2,"maxzoom":14,)"
                  R"("vector_layers":)" +
                  kLayersJson + "}");
  }
}

TEST(MetadataJson, UnwritableFileIsAnError) {
  TempDir dir;
  // A regular file stands where the directory should be, so metadata.json cannot be created
  // beneath it.
  dir.write("blocker", "a file where the output directory should be");
  Config config = describedConfig();
  config.compressTiles = false;
  LayerTable layers;
  SharedData shared(config, layers);
  shared.outputTarget = dir.file("blocker");
  try {
    // The document has no "settings" member at all, and the call must still get as far as the
    // failed write.
    emitMetadataJson(parse("{}"), shared, layers);
    FAIL() << "expected MetadataError";
  } catch (const MetadataError &e) {
    // rfind with position 0 tests for a prefix. The message is compared up to the colon, leaving
    // the reason that follows it open.
    EXPECT_EQ(std::string(e.what()).rfind("Couldn't write " + dir.file("blocker/metadata.json") + ": ", 0), 0u)
        << e.what();
  }
}
