// How whole runs end: the passes' own lines, empty inputs, the bounding box
// and mapsplit filters, batches and the progress line, and every way a run
// fails after its start-up, each with its message, status and what is left
// of the output.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/app/decoded_tiles.h"
#include "tests/app/run_fixture.h"

using namespace run_fixture;
namespace fs = boost::filesystem;

namespace {

void makeDatabase(const TempDir &dir, const std::string &name, const std::string &sql) {
  const RunResult made = runProgram("sqlite3", {name, sql}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
}

const std::string kContainerHead =
    "CREATE TABLE metadata (name text, value text);"
    "INSERT INTO metadata VALUES ('bounds', '11.25,47.98,11.30,48.01');"
    "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);";
// The village's z12 tile (2176, 1423) at TMS row 2672, and its z14 tile
// (8704, 5695) at TMS row 16384 - 5695 - 1 = 10688.
const std::string kVillageAtZoom12 = "INSERT INTO tiles VALUES (12, 2176, 2672, readfile('village.osm.pbf'));";
const std::string kVillageAtZoom14 = "INSERT INTO tiles VALUES (14, 8704, 10688, readfile('village.osm.pbf'));";

std::vector<std::string> tileNames(const std::string &output) {
  std::vector<std::string> names;
  for (const auto &[name, tile] : decoded::readTileSet(output)) names.push_back(name);
  return names;
}

// The counts of every progress line, in the order they were written.
std::vector<int> progressCounts(const std::string &out) {
  std::vector<int> counts;
  const std::string marker = "writing tile ";
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
    counts.push_back(std::stoi(out.substr(at + marker.size())));
  return counts;
}

}  // namespace

TEST(RunEnd, NothingToWriteStillEndsWithMetadataAndTheFinalMessage) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("process.lua", "node_keys = {}\nfunction way_function(way) end\n");  // no outputs at all
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Zoom level")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n\nFilled the tileset with good things at out\n")) << r.out;
  EXPECT_TRUE(fs::exists(dir.file("out/metadata.json")));
  EXPECT_TRUE(tileNames(dir.file("out")).empty());
}

TEST(RunEnd, MinzoomAboveMaxzoomWritesNoTile) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("config.json", config("", "", R"("minzoom":14,"maxzoom":13,"basezoom":14)"));
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Zoom level")) << r.out;
  EXPECT_TRUE(contains(r.out, "Filled the tileset with good things at out.mbtiles\n")) << r.out;
  EXPECT_TRUE(tileNames(dir.file("out.mbtiles")).empty());
}

TEST(RunEnd, AnEmptyMapsplitContainerRunsNoPass) {
  TempDir dir;
  prepareVillage(dir);
  makeDatabase(dir, "empty.mbtiles", kContainerHead);
  const RunResult r = runGravelkin({"empty.mbtiles", "--output", "out.mbtiles"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Reading tile")) << r.out;
  EXPECT_TRUE(contains(r.out, "Filled the tileset with good things at out.mbtiles\n")) << r.out;
  EXPECT_TRUE(tileNames(dir.file("out.mbtiles")).empty());
}

TEST(RunEnd, MapsplitPassesSayWhatTheyRead) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("config.json", config("", "", R"("minzoom":10,"maxzoom":14,"basezoom":14)"));
  makeDatabase(dir, "village.mbtiles", kContainerHead + kVillageAtZoom12);
  const RunResult r = runGravelkin({"village.mbtiles", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Mapsplit tiles (zoom 12) can't write data at zoom level 10\n"
                       "Reading tile 12: 2176,1423 (1/1)\n"))
      << r.out;
  // Nothing above the source tile's zoom, though the layers start at 12 and
  // the run at 10: only the source tile and the tiles within it.
  EXPECT_EQ(tileNames(dir.file("out")), (std::vector<std::string>{"12/2176/1423", "13/4352/2847", "14/8704/5695"}));
}

TEST(RunEnd, AMapsplitTileDeeperThanTheBaseZoomStopsAfterCommittingEarlierPasses) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("config.json", config("", "", R"("minzoom":12,"maxzoom":12,"basezoom":12)"));
  // Passes take the tiles from the end of the list: z12 first, then z14.
  makeDatabase(dir, "village.mbtiles", kContainerHead + kVillageAtZoom14 + kVillageAtZoom12);
  const RunResult r = runGravelkin({"village.mbtiles", "--output", "out.mbtiles"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Mapsplit tiles (zoom 14) must not be greater than basezoom 12\n");
  EXPECT_TRUE(contains(r.out, "Reading tile 12: 2176,1423 (1/2)\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Reading tile 14")) << r.out;
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
  EXPECT_EQ(tileNames(dir.file("out.mbtiles")), (std::vector<std::string>{"12/2176/1423"}));
}

// Four z10 tiles and sixteen z11 tiles: one node in the middle of each z11
// tile of columns 1088-1091 and rows 712-715 (centres from the tile
// formulas, 7 places).
TEST(RunEnd, BatchesGrowWithTheZoomAndTheLastProgressLineCountsEveryTile) {
  TempDir dir;
  const char *const lats[] = {"47.9310663", "47.8131545", "47.6949743", "47.5765257"};
  const char *const lons[] = {"11.3378906", "11.5136719", "11.6894531", "11.8652344"};
  std::string nodes;
  int id = 1;
  for (const char *lat : lats)
    for (const char *lon : lons)
      nodes += "<node id='" + std::to_string(id++) + "' version='1' lat='" + lat + "' lon='" + lon +
               "'><tag k='amenity' v='bench'/></node>\n";
  writePbf(dir, "grid.osm.pbf", nodes);
  dir.write("process.lua", kProfile);
  dir.write("config.json", R"({"layers":{"roads":{"minzoom":10,"maxzoom":11},"poi":{"minzoom":10,"maxzoom":11}},
    "settings":{"minzoom":10,"maxzoom":11,"basezoom":11,"compress":"none","name":"t","version":"1","description":"d"}})");
  const RunResult r = runGravelkin({"grid.osm.pbf", "--output", "out", "--threads", "1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // One pool thread runs the batches in order: four single z10 tiles, then
  // a batch of ten z11 tiles and the six left.
  EXPECT_EQ(progressCounts(r.out), (std::vector<int>{1, 2, 3, 4, 14, 20})) << r.out;
  EXPECT_TRUE(contains(r.out, "Zoom level 10, writing tile 4 of 20               \r"));
  EXPECT_TRUE(contains(r.out, "Zoom level 11, writing tile 20 of 20               \r"));
  EXPECT_EQ(tileNames(dir.file("out")).size(), 20u);

  const RunResult eight = runGravelkin({"grid.osm.pbf", "--output", "out8", "--threads", "8"}, dir.path());
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(progressCounts(eight.out).back(), 20) << eight.out;
  EXPECT_EQ(decoded::describe(decoded::readTileSet(dir.file("out8"))),
            decoded::describe(decoded::readTileSet(dir.file("out"))));
}

struct BoxCase {
  const char *name;
  std::string bbox;
  std::vector<std::string> tiles;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class BoundingBoxTest : public testing::TestWithParam<BoxCase> {};

// The village lies in z14 tile 8704, whose east edge is longitude
// 11.27197265625 (8705 / 2^14 · 360 − 180, exact in binary).
TEST_P(BoundingBoxTest, TilesOutsideTheBoxAreNotWritten) {
  TempDir dir;
  prepareVillage(dir);  // the PBF has no header box, so --bbox is the box
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out", "--bbox", GetParam().bbox}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tileNames(dir.file("out")), GetParam().tiles);
}

const BoxCase kBoxCases[] = {
    {"Covering", "11.25,47.99,11.27,48.01", {"12/2176/1423", "13/4352/2847", "14/8704/5695"}},
    {"TouchingTheEastEdgeOnly", "11.27197265625,47.99,11.28,48.01", {"12/2176/1423", "13/4352/2847"}},
    {"JustInsideTheEastEdge", "11.2719,47.99,11.28,48.01", {"12/2176/1423", "13/4352/2847", "14/8704/5695"}},
    {"FarAway", "20,10,21,11", {}},
};

std::string boxCaseName(const testing::TestParamInfo<BoxCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Village, BoundingBoxTest, testing::ValuesIn(kBoxCases), boxCaseName);

TEST(RunEnd, AnExceptionWhileWritingATileEndsTheRunNamingTheTile) {
  TempDir dir;
  prepareVillage(dir);
  // A database that refuses every tile, as a full disk would.
  makeDatabase(dir, "out.mbtiles",
               "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
               "CREATE TRIGGER full BEFORE INSERT ON tiles BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;");
  const RunResult r =
      runGravelkin({"village.osm.pbf", "--output", "out.mbtiles", "--merge", "--threads", "1", "--store", "store"},
                   dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Couldn't write tile 12/2176/1423: database or disk is full\n");
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
  EXPECT_FALSE(contains(r.out, "writing tile")) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("store")));  // the store files are gone
}

TEST(RunEnd, TilesThatCannotBeWrittenAreCountedAndFailTheRun) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("out/14/8704", "a file where the column directory should be");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Couldn't write to out/14/8704/5695.pbf\n"
            "1 tile could not be written: the tile set in out is incomplete\n");
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
  // The other tiles are written; the set is not described as finished.
  EXPECT_TRUE(fs::exists(dir.file("out/12/2176/1423.pbf")));
  EXPECT_TRUE(fs::exists(dir.file("out/13/4352/2847.pbf")));
  EXPECT_FALSE(fs::exists(dir.file("out/metadata.json")));
}

TEST(RunEnd, AFailureInTheEndOfRunMetadataLeavesNothingCommitted) {
  TempDir dir;
  prepareVillage(dir);
  makeDatabase(dir, "out.mbtiles",
               "CREATE TABLE metadata (name text, value text, UNIQUE (name));"
               "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
               "CREATE TRIGGER nojson BEFORE INSERT ON metadata WHEN NEW.name = 'json' "
               "BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out.mbtiles", "--merge"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Couldn't finish out.mbtiles: disk I/O error\n");
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
  EXPECT_TRUE(tileNames(dir.file("out.mbtiles")).empty());
}

TEST(RunEnd, MainsExitFunctionRunsBeforeTheFinalMessage) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("process.lua", std::string(kProfile) + "function exit_function() print('exit_function ran') end\n");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t lastExit = r.out.rfind("exit_function ran");
  ASSERT_NE(lastExit, std::string::npos) << r.out;
  EXPECT_GT(lastExit, r.out.rfind("writing tile"));  // main's, after the tiles
  EXPECT_LT(lastExit, r.out.find(kFinished));
}

TEST(RunEnd, AnErrorInMainsExitFunctionFailsTheRun) {
  TempDir dir;
  prepareVillage(dir);
  // Only the first processor made, main's own, finds no marker file; the
  // block tasks' processors are made after it has written one.
  dir.write("process.lua", std::string(kProfile) + R"(
local first = io.open("marker") == nil
function init_function() if first then io.open("marker", "w"):close() end end
function exit_function() if first then error("main's exit failed") end end
)");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out.mbtiles"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "lua runtime error: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "main's exit failed")) << r.err;
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
  EXPECT_TRUE(contains(r.out, "writing tile")) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("out.mbtiles")));  // never committed, so never put in place
}

// A failing script ends the run once, with one message, whichever worker
// failed first. os.exit would end the process from a worker thread at once,
// with any status the script chose, no message and the other workers still
// running: it fails as a script error instead.
struct ScriptFailure {
  const char *name;
  const char *wayFunctionBody;
  const char *message;
};
void PrintTo(const ScriptFailure &c, std::ostream *os) { *os << c.name; }

class ScriptFailureTest : public testing::TestWithParam<ScriptFailure> {};

TEST_P(ScriptFailureTest, EndsTheRunOnceWithStatusOne) {
  TempDir dir;
  prepareVillage(dir);
  dir.write("process.lua",
            std::string("node_keys = {}\nfunction way_function(way) ") + GetParam().wayFunctionBody + " end\n");
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("lua runtime error: ") + GetParam().message + "\n");
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptFailureTest,
    testing::Values(ScriptFailure{"Error", "error('no ways today')", "process.lua:2: no ways today"},
                    ScriptFailure{"OsExit", "os.exit(0)",
                                  "process.lua:2: os.exit is not available in a processing script"}),
    [](const testing::TestParamInfo<ScriptFailure> &info) { return std::string(info.param.name); });

TEST(RunEnd, AMissingLaterInputEndsTheRunAfterTheEarlierOnes) {
  TempDir dir;
  prepareVillage(dir);
  const RunResult r = runGravelkin({"village.osm.pbf", "missing.osm.pbf", "--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Couldn't open .pbf file missing.osm.pbf\n");
  EXPECT_TRUE(contains(r.out, "Reading .pbf village.osm.pbf\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Reading .pbf missing.osm.pbf\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST(RunEnd, AnOutputDatabaseThatCannotBeOpenedEndsTheRunNamingIt) {
  TempDir dir;
  prepareVillage(dir);
  const RunResult r = runGravelkin({"village.osm.pbf", "--output", "no/such/dir/out.mbtiles"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Couldn't open output database no/such/dir/out.mbtiles: unable to open database file\n");
  EXPECT_FALSE(contains(r.out, kFinished)) << r.out;
}
