// Whole runs of the binary on small inputs: the tiles it writes, decoded and
// checked, in both output forms and through every way of reading the input.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <sstream>

#include "tests/app/decoded_tiles.h"
#include "tests/app/run_fixture.h"

using namespace run_fixture;
namespace fs = boost::filesystem;

namespace {

// The mapsplit container of the variant below: kVillage's PBF as the one
// z12 tile (2176, 1423), stored at TMS row 4096 - 1423 - 1 = 2672.
const std::string kVillageContainer =
    "CREATE TABLE metadata (name text, value text);"
    "INSERT INTO metadata VALUES ('bounds', '11.25,47.98,11.30,48.01');"
    "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
    "INSERT INTO tiles VALUES (12, 2176, 2672, readfile('village.osm.pbf'));";

struct Variant {
  const char *name;
  std::vector<std::string> args;  // the input and options, before --output
  std::string output;
  bool mapsplit = false;
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class SameTilesTest : public testing::TestWithParam<Variant> {};

// Every way of running the conversion over the same data writes the same
// tiles.
TEST_P(SameTilesTest, DecodedTilesAreTheVillage) {
  const Variant &v = GetParam();
  TempDir dir;
  prepareVillage(dir);
  if (v.mapsplit) {
    const RunResult made = runProgram("sqlite3", {"village.mbtiles", kVillageContainer}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::vector<std::string> args = v.args;
  args.insert(args.end(), {"--output", v.output});
  const RunResult r = runGravelkin(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(r.out, kFinished + v.output + "\n")) << r.out;
  EXPECT_EQ(decoded::describe(decoded::readTileSet(dir.file(v.output))), kVillageTiles);
}

const Variant kVariants[] = {
    {"Directory", {"village.osm.pbf"}, "out"},
    {"Mbtiles", {"village.osm.pbf"}, "out.mbtiles"},
    {"SqliteSuffix", {"village.osm.pbf"}, "out.sqlite"},
    {"OneThread", {"village.osm.pbf", "--threads", "1"}, "out"},
    {"EightThreads", {"village.osm.pbf", "--threads", "8"}, "out.mbtiles"},
    {"StoreFiles", {"village.osm.pbf", "--store", "store"}, "out"},
    {"CompactNodes", {"village.osm.pbf", "--compact"}, "out"},
    {"CompactInStoreFiles", {"village.osm.pbf", "--compact", "--store", "store"}, "out.mbtiles"},
    {"Mapsplit", {"village.mbtiles"}, "out.mbtiles", true},
    {"MapsplitToDirectory", {"village.mbtiles", "--threads", "3"}, "out", true},
};

std::string variantName(const testing::TestParamInfo<Variant> &info) { return info.param.name; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Village, SameTilesTest, testing::ValuesIn(kVariants), variantName);

TEST(WholeRun, LayersCarryTheirVersionAndExtent) {
  TempDir dir;
  prepareVillage(dir, R"(,"mvt_version":1)");
  ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path()).status, 0);
  for (const auto &[name, tile] : decoded::readTileSet(dir.file("out")))
    for (const decoded::Layer &layer : tile) {
      EXPECT_EQ(layer.version, 1u) << name << " " << layer.name;
      EXPECT_EQ(layer.extent, 4096u) << name << " " << layer.name;
    }
}

TEST(WholeRun, MergeAddsToTheTilesOfAnExistingDatabase) {
  TempDir dir;
  prepareVillage(dir);
  ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path()).status, 0);
  // A second cafe, 24 pixels east of the first at zoom 14.
  writePbf(dir, "more.osm.pbf",
           "<node id='1' version='1' lat='47.9972721' lon='11.2556234'>"
           "<tag k='amenity' v='cafe'/><tag k='name' v='Cafe Two'/></node>\n");
  const RunResult r = runGravelkin({"more.osm.pbf", "--output", "out.mbtiles", "--merge"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "will overwrite"));
  const std::string tiles = decoded::describe(decoded::readTileSet(dir.file("out.mbtiles")));
  EXPECT_TRUE(contains(tiles, "14/8704/5695 roads LINESTRING class=primary,name=Main Street (100 100,3000 100)\n"))
      << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 poi POINT class=cafe,name=Cafe One (1024 2048)\n")) << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 poi POINT class=cafe,name=Cafe Two (1048 2048)\n")) << tiles;
}

TEST(WholeRun, WithoutMergeAnExistingDatabaseIsReplaced) {
  TempDir dir;
  prepareVillage(dir);
  ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path()).status, 0);
  writePbf(dir, "empty.osm.pbf", "");
  const RunResult r = runGravelkin({"empty.osm.pbf", "--output", "out.mbtiles"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "mbtiles file exists, will overwrite")) << r.out;
  EXPECT_EQ(decoded::readTileSet(dir.file("out.mbtiles")).size(), 0u);
}

// Files of the directory whose names begin with prefix.
std::vector<std::string> filesStartingWith(const TempDir &dir, const std::string &prefix) {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename().string());
  return names;
}

// The new tile set is written beside the old one, which it replaces only
// once committed: a run that fails, or is killed, after its tiles are
// written leaves the old tile set whole and no file of its own behind.
TEST(WholeRun, AReplacementThatDoesNotFinishKeepsTheOldTileSet) {
  struct Case {
    const char *name;
    const char *mainsExit;  // what main's exit_function does after the tiles
    int status;
  } cases[] = {
      {"script error", "error('no')", 1},
      // $PPID of the shell that os.execute starts is the converter itself.
      {"SIGTERM", "os.execute('kill -TERM $PPID')", 128 + 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepareVillage(dir);
    ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path()).status, 0);
    // Only the first processor made, main's own, finds no marker file.
    dir.write("process.lua", std::string(kProfile) + "local first = io.open('marker') == nil\n" +
                                 "function init_function() if first then io.open('marker', 'w'):close() end end\n" +
                                 "function exit_function() if first then " + c.mainsExit + " end end\n");
    const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.out, "writing tile")) << r.out;
    EXPECT_EQ(decoded::describe(decoded::readTileSet(dir.file("out.mbtiles"))), kVillageTiles);
    EXPECT_EQ(filesStartingWith(dir, "out.mbtiles"), std::vector<std::string>{"out.mbtiles"});
  }
}

// Node ids of several billion, as OpenStreetMap's own are: a compact table
// indexed by them would take 40 GB of memory or disk.
TEST(WholeRun, CompactModeRefusesInputThatIsNotRenumbered) {
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--compact"}, std::vector<std::string>{"--compact", "--store", "store"}}) {
    TempDir dir;
    prepareVillage(dir);
    writePbf(dir, "big.osm.pbf",
             "<node id='5000000001' version='1' lat='47.9972721' lon='11.2554958'/>\n"
             "<node id='5000000002' version='1' lat='47.9972721' lon='11.2556234'/>\n");
    std::vector<std::string> args{"big.osm.pbf", "--output", "out"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = runGravelkin(args, dir.path());
    EXPECT_EQ(r.status, 1) << options.size();
    EXPECT_TRUE(contains(r.err,
                         "Node id 5000000001 is too large for compact mode (limit 16777216 after 0 nodes): "
                         "compact mode needs renumbered input\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("store")));
  }
}

TEST(WholeRun, MetadataDescribesTheTileSet) {
  TempDir dir;
  prepareVillage(dir, R"(,"metadata":{"attribution":"test data"})");
  ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path()).status, 0);
  const RunResult rows = runProgram("sqlite3", {"out.mbtiles", "SELECT name FROM metadata ORDER BY name"}, dir.path());
  EXPECT_EQ(rows.out, "attribution\nbounds\ndescription\nformat\njson\nmaxzoom\nminzoom\nname\ntype\nversion\n");
  const RunResult index =
      runProgram("sqlite3", {"out.mbtiles", "SELECT name FROM sqlite_master WHERE type='index'"}, dir.path());
  EXPECT_TRUE(contains(index.out, "tile_index")) << index.out;

  ASSERT_EQ(runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path()).status, 0);
  const std::string json = readFile(dir.file("out/metadata.json"));
  EXPECT_TRUE(contains(json, R"("vector_layers":[{"id":"roads")")) << json;
}

TEST(WholeRun, TwoInputsGoIntoOneTileSet) {
  TempDir dir;
  prepareVillage(dir);
  // Node ids start again at 1: each input's node table is its own.
  writePbf(dir, "more.osm.pbf",
           "<node id='1' version='1' lat='47.9972721' lon='11.2556234'>"
           "<tag k='amenity' v='cafe'/><tag k='name' v='Cafe Two'/></node>\n");
  const RunResult r = runGravelkin({"village.osm.pbf", "more.osm.pbf", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Reading .pbf village.osm.pbf\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Reading .pbf more.osm.pbf\n")) << r.out;
  const std::string tiles = decoded::describe(decoded::readTileSet(dir.file("out")));
  EXPECT_TRUE(contains(tiles, "14/8704/5695 roads LINESTRING class=primary,name=Main Street (100 100,3000 100)\n"))
      << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 poi POINT class=cafe,name=Cafe One (1024 2048)\n")) << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 poi POINT class=cafe,name=Cafe Two (1048 2048)\n")) << tiles;
}

// A number a 32-bit float does not hold comes back exactly: integers as
// sint_value, other numbers as double_value; one a float holds stays a float.
// Equal numbers of two features share one entry of the layer's values.
TEST(WholeRun, NumbersReadBackExactly) {
  TempDir dir;
  dir.write("config.json", config());
  dir.write("process.lua", R"(
node_keys = { "amenity" }
function node_function(node)
  node:Layer("poi", false)
  node:AttributeNumeric("population", 123456789)
  node:AttributeNumeric("osm_id", 4294967296123)
  node:AttributeNumeric("ratio", 0.1)
  node:AttributeNumeric("half", 0.5)
end
function way_function(way) end
)");
  writePbf(dir, "village.osm.pbf",
           "<node id='1' version='1' lat='47.9972721' lon='11.2554958'><tag k='amenity' v='cafe'/></node>\n"
           "<node id='2' version='1' lat='47.9972721' lon='11.2556234'><tag k='amenity' v='bar'/></node>\n");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  vector_tile::Tile tile;
  ASSERT_TRUE(tile.ParseFromString(decoded::inflateTile(readFile(dir.file("out/14/8704/5695.pbf")))));
  ASSERT_EQ(tile.layers_size(), 1);
  const vector_tile::Tile_Layer &layer = tile.layers(0);
  ASSERT_EQ(layer.features_size(), 2);
  std::map<std::string, std::string> written;  // key -> field and number
  for (int i = 0; i + 1 < layer.features(0).tags_size(); i += 2) {
    const vector_tile::Tile_Value &value = layer.values(int(layer.features(0).tags(i + 1)));
    std::ostringstream text;
    text.precision(17);
    if (value.has_float_value()) text << "float " << value.float_value();
    if (value.has_sint_value()) text << "sint " << value.sint_value();
    if (value.has_double_value()) text << "double " << value.double_value();
    written[layer.keys(int(layer.features(0).tags(i)))] = text.str();
  }
  EXPECT_EQ(written, (std::map<std::string, std::string>{{"half", "float 0.5"},
                                                         {"osm_id", "sint 4294967296123"},
                                                         {"population", "sint 123456789"},
                                                         {"ratio", "double 0.10000000000000001"}}));
  EXPECT_EQ(layer.values_size(), 4);  // the second feature reuses every value
  const auto tagsOf = [&](int feature) {
    return std::vector<uint32_t>(layer.features(feature).tags().begin(), layer.features(feature).tags().end());
  };
  EXPECT_EQ(tagsOf(1), tagsOf(0));
  const std::string json = readFile(dir.file("out/metadata.json"));
  EXPECT_TRUE(contains(json, R"("population":"Number")")) << json;
  EXPECT_TRUE(contains(json, R"("osm_id":"Number")")) << json;
  EXPECT_TRUE(contains(json, R"("ratio":"Number")")) << json;
}

// An object that repeats a tag key shows the script the value given last,
// on nodes, ways and multipolygon relations alike.
TEST(WholeRun, ARepeatedTagKeyGivesTheLastValue) {
  TempDir dir;
  dir.write("config.json", config());
  dir.write("process.lua", R"(
node_keys = { "amenity" }
function node_function(node)
  node:Layer("poi", false)
  node:Attribute("name", node:Find("name"))
end
function way_function(way)
  if way:Find("type") == "multipolygon" then
    way:Layer("buildings", true)
    way:Attribute("k", way:Find("k"))
  elseif way:Holds("highway") then
    way:Layer("roads", false)
    way:Attribute("class", way:Find("highway"))
  end
end
)");
  writePbf(dir, "village.osm.pbf",
           std::string(kVillage).substr(0, std::string(kVillage).find("  <way id='10'")) +
               "<node id='1' version='1' lat='47.9972721' lon='11.2554958'>"
               "<tag k='name' v='first'/><tag k='amenity' v='cafe'/><tag k='name' v='second'/></node>\n"
               "<way id='10' version='1'><nd ref='2'/><nd ref='3'/>"
               "<tag k='highway' v='primary'/><tag k='highway' v='secondary'/></way>\n"
               "<way id='11' version='1'><nd ref='4'/><nd ref='5'/><nd ref='6'/><nd ref='7'/><nd ref='4'/></way>\n"
               "<relation id='20' version='1'><member type='way' ref='11' role='outer'/>"
               "<tag k='k' v='1'/><tag k='type' v='multipolygon'/><tag k='k' v='2'/></relation>\n");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tiles = decoded::describe(decoded::readTileSet(dir.file("out")));
  EXPECT_TRUE(contains(tiles, "14/8704/5695 poi POINT name=second ")) << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 roads LINESTRING class=secondary ")) << tiles;
  EXPECT_TRUE(contains(tiles, "14/8704/5695 buildings POLYGON k=2 ")) << tiles;
}
