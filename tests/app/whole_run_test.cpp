// Whole runs of the binary on small inputs: the tiles it writes, decoded and
// checked, in both output forms and through every way of reading the input.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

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
    EXPECT_TRUE(contains(r.err, "Node id 5000000001 is too large for compact mode (limit 16777216 after 0 nodes): "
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
  const RunResult index = runProgram("sqlite3", {"out.mbtiles", "SELECT name FROM sqlite_master WHERE type='index'"},
                                     dir.path());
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
