// The start-up as seen from the command line: options, checks, messages,
// streams and exit statuses, up to the loaded configuration.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// node_keys is the one global a script must define.
const char *const kEmptyScript = "node_keys = {}\n";

// Used by the runs that should succeed and by rows that fail on their options. Its two layers must
// stay in step with kLayers, and its gzip setting is why directory outputs expect kGzipNote.
// basezoom is given because maxzoom 14 without it is refused, as MaxzoomAboveBasezoom shows.
const std::string kGoodConfig =
    R"({"settings":{"compress":"gzip","name":"n","version":"1","description":"d","minzoom":0,"maxzoom":14,"basezoom":14},
        "layers":{"roads":{"minzoom":10,"maxzoom":14},"minor":{"write_to":"roads"}}})";

// settings is spliced in straight after "description":"d", so it must begin with a comma:
// ,"compress":"none" ends up as "description":"d","compress":"none"}. layers must be a whole JSON
// object; with the default {} a run prints no Layer lines. compress is not filled in here, so each
// caller passes it.
std::string configWith(const std::string &settings, const std::string &layers = "{}") {
  return R"({"settings":{"name":"n","version":"1","description":"d")" + settings + R"(},"layers":)" + layers + "}";
}

// The rows of kCases fill these fields by position, so reordering them breaks every row. name
// becomes part of the test's name, where GoogleTest accepts only letters, digits and underscores
// and no duplicates.
struct Case {
  const char *name;
  std::vector<std::string> args;
  std::string config;  // written to config.json when not empty
  // Compared exactly, so 1 and 255 are not interchangeable: a bad command line or a file that
  // cannot be opened ends in 255, while a refused compress value, a zoom above its limit or a bad
  // bounding box ends in 1.
  int status;
  std::string out;  // expected standard output, exactly
  std::string err;  // expected standard error, exactly
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class StartupTest : public testing::TestWithParam<Case> {};

TEST_P(StartupTest, MessagesAndStatus) {
  const Case &c = GetParam();
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  // An empty config leaves the file out altogether, which is how MissingConfig gets its error; a
  // row therefore cannot ask for an empty config.json.
  if (!c.config.empty()) dir.write("config.json", c.config);
  const RunResult r = runGravelkin(c.args, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Printed by a run that got past option parsing; rows refused before that expect no standard
// output. This string and those below are initialised from top to bottom, so each must stay above
// whatever is built from it: kFinishedGzip reads kGzipNote, and kCases copies several.
const std::string kNoInput = "No source .osm.pbf file supplied\n";
// What a run with nothing to write prints after its start-up lines.
const std::string kGzipNote =
    "When serving compressed tiles, make sure to include 'Content-Encoding: gzip' in your webserver configuration "
    "for serving pbf files\n";
std::string finished(const std::string &output) { return "\nFilled the tileset with good things at " + output + "\n"; }
// For a directory output with compress set to gzip. With compress none, or with an .mbtiles or
// .sqlite output, the note is not printed and finished() is expected alone.
const std::string kFinishedGzip = kGzipNote + finished("out");
// What kGoodConfig prints, one line per layer. minor sets no zooms, hence z0-0, and its write_to
// target follows the arrow. MisspeltMembers cuts this string at "Layer minor", so that text must
// stay in it: substr throws when find returns npos.
const std::string kLayers = "Layer roads (z10-14)\nLayer minor (z0-0) -> roads\n";
// Shared by several configuration errors: a name that is a number, a zoom that is a string, and a
// write_to that names no layer. These rows end with status 255.
const std::string kDetails = "Couldn't find expected details in JSON file.\n";
// Expected when compress is missing, is a number or is in upper case, since its value is matched
// by case. These rows end with status 1.
const std::string kCompress = "\"compress\" should be any of \"gzip\",\"deflate\",\"none\" in JSON file.\n";

// One row per case, as written: the formatter would give every field its own line.
// clang-format off
const Case kCases[] = {
    {"NoArguments", {}, kGoodConfig, 255, "",
     "You must specify an output file or directory. Run with --help to find out more.\n"},
    {"UnknownOption", {"--output", "o", "--frobnicate"}, kGoodConfig, 255, "", "Unknown option: --frobnicate\n"},
    {"EmptyOutput", {"--output", ""}, kGoodConfig, 255, "",
     "You must specify an output file or directory. Run with --help to find out more.\n"},
    {"MissingValue", {"--output"}, kGoodConfig, 255, "",
     "Invalid command line: the required argument for option '--output' is missing\n"},
    {"NegativeThreads", {"--output", "o", "--threads", "-1"}, kGoodConfig, 255, "",
     "Invalid command line: the argument ('-1') for option '--threads' is invalid\n"},
    {"WordThreads", {"--output", "o", "--threads=abc"}, kGoodConfig, 255, "",
     "Invalid command line: the argument ('abc') for option '--threads' is invalid\n"},
    {"OptionTwice", {"--output", "o", "--output", "p"}, kGoodConfig, 255, "",
     "Invalid command line: option '--output' cannot be specified more than once\n"},
    {"GoodRun", {"--output", "out"}, kGoodConfig, 0, kNoInput + kLayers + kFinishedGzip, ""},
    {"PrefixOfALongOption", {"--out", "out", "--thr", "3"}, kGoodConfig, 0, kNoInput + kLayers + kFinishedGzip, ""},
    {"MissingConfig", {"--output", "out"}, "", 255, kNoInput, "Couldn't open .json config: config.json\n"},
    {"MissingScript", {"--output", "out", "--process", "nope.lua"}, kGoodConfig, 255, kNoInput,
     "Couldn't open .lua script: nope.lua\n"},
    {"ConfigIsADirectory", {"--output", "out", "--config", "."}, kGoodConfig, 255, kNoInput,
     "Couldn't open .json config: .\n"},
    {"InvalidJson", {"--output", "out"}, "{\"settings\": ", 255, kNoInput, "Invalid JSON file.\n"},
    {"JsonWithComment", {"--output", "out"}, "// c\n{}", 255, kNoInput, "Invalid JSON file.\n"},
    {"NoSettings", {"--output", "out"}, "{}", 1, kNoInput, kCompress},
    {"UpperCaseCompress", {"--output", "out"}, configWith(R"(,"compress":"GZIP")"), 1, kNoInput, kCompress},
    {"CompressNotAString", {"--output", "out"}, configWith(R"(,"compress":1)"), 1, kNoInput, kCompress},
    {"MaxzoomSixteen", {"--output", "out"}, configWith(R"(,"compress":"none","maxzoom":16,"basezoom":16)"), 0,
     kNoInput + finished("out"), ""},
    {"MaxzoomSeventeen", {"--output", "out"}, configWith(R"(,"compress":"none","maxzoom":17,"basezoom":17)"), 1,
     kNoInput, "Compile gravelkin with -DFAT_TILE_INDEX to enable tile output at zoom level 17 or greater\n"},
    {"BasezoomSeventeen", {"--output", "out"}, configWith(R"(,"compress":"none","maxzoom":14,"basezoom":17)"), 1,
     kNoInput, "basezoom must be 16 or smaller: the tile index cannot hold deeper tiles.\n"},
    {"MaxzoomAboveBasezoom", {"--output", "out"}, configWith(R"(,"compress":"none","maxzoom":14)"), 1, kNoInput,
     "maxzoom must be the same or smaller than basezoom.\n"},
    {"MinzoomAboveMaxzoom", {"--output", "out"}, configWith(R"(,"compress":"","minzoom":9,"maxzoom":3,"basezoom":3)"),
     0, kNoInput + kFinishedGzip, ""},
    {"UnknownWriteTo", {"--output", "out"}, configWith(R"(,"compress":"none")", R"({"a":{},"b":{"write_to":"z"}})"),
     255, kNoInput + "Layer a (z0-0)\n", kDetails},
    {"WrongNameType", {"--output", "out"}, R"({"settings":{"compress":"none","name":1,"version":"1","description":"d"}})",
     255, kNoInput, kDetails},
    {"StringZoom", {"--output", "out"}, configWith(R"(,"compress":"none","maxzoom":"3")"), 255, kNoInput, kDetails},
    {"BboxThreePieces", {"--output", "out", "--bbox", "1,2,3"}, kGoodConfig, 1, kNoInput,
     "Bounding box must contain 4 elements: minlon,minlat,maxlon,maxlat\n"},
    {"BboxEmptyPiece", {"--output", "out", "--bbox", "1,2,,4"}, kGoodConfig, 1, kNoInput,
     "Failed to parse coordinate \n"},
    {"BboxWord", {"--output", "out", "--bbox", "1,x2,3,4"}, kGoodConfig, 1, kNoInput,
     "Failed to parse coordinate x2\n"},
    {"BboxNan", {"--output", "out", "--bbox", "1,nan,3,4"}, kGoodConfig, 1, kNoInput,
     "Coordinate nan is not a finite number\n"},
    {"BboxWestNotBelowEast", {"--output", "out", "--bbox", "2,50,-1.5,52"}, kGoodConfig, 1, kNoInput,
     "--bbox 2,50,-1.5,52 is not minlon,minlat,maxlon,maxlat: west must be less than east and south less than "
     "north\n"},
    {"BboxSouthNotBelowNorth", {"--output", "out", "--bbox", "-1.5,52,2,52"}, kGoodConfig, 1, kNoInput,
     "--bbox -1.5,52,2,52 is not minlon,minlat,maxlon,maxlat: west must be less than east and south less than "
     "north\n"},
    {"ConfigBoundingBoxInverted", {"--output", "out"}, configWith(R"(,"compress":"none","bounding_box":[3,4,1,2])"), 1,
     kNoInput,
     "settings bounding_box 3,4,1,2 is not minlon,minlat,maxlon,maxlat: west must be less than east and south less "
     "than north\n"},
    // A misspelt member is named, and the run goes on as before.
    {"MisspeltMembers", {"--output", "out"},
     configWith(R"(,"compress":"gzip","maxzom":3)", R"({"roads":{"minzoom":10,"maxzom":14},"minor":{"write_to":"roads"}})"),
     0, kNoInput + "Layer roads (z10-0)\n" + kLayers.substr(kLayers.find("Layer minor")) + kFinishedGzip,
     "Warning: unknown member \"maxzom\" in settings is ignored\n"
     "Warning: unknown member \"maxzom\" in layer \"roads\" is ignored\n"},
    {"BboxEmptyIsNoBbox", {"--output", "out", "--bbox", ""}, kGoodConfig, 0, kNoInput + kLayers + kFinishedGzip, ""},
    {"BboxPrinted", {"--output", "out", "--bbox", "-1.5,50,2,52.25"}, kGoodConfig, 0,
     kNoInput + "Bounding box -1.5, 2, 50, 52.25\n" + kLayers + kFinishedGzip, ""},
    {"MergeIntoADirectory", {"--output", "out", "--merge"}, kGoodConfig, 0,
     kNoInput + "--merge specified but .mbtiles file doesn't already exist, ignoring\n" + kLayers + kFinishedGzip, ""},
    {"MergeIntoMissingMbtiles", {"--output", "new.mbtiles", "--merge"}, kGoodConfig, 0,
     kNoInput + "--merge specified but .mbtiles file doesn't already exist, ignoring\n" + kLayers +
         finished("new.mbtiles"),
     ""},
};
// clang-format on

std::string caseName(const testing::TestParamInfo<Case> &info) { return info.param.name; }

}  // namespace

// Each row becomes a test of its own, such as CommandLine/StartupTest.MessagesAndStatus/GoodRun.
// Without caseName the last part would be the row's index, which shifts when rows are inserted.
INSTANTIATE_TEST_SUITE_P(CommandLine, StartupTest, testing::ValuesIn(kCases), caseName);

// Goes one past the limit: the layers are l0 to l256, 257 in all against a maximum of 256.
TEST(Startup, TooManyLayersIsRefused) {
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  std::string layers = "{";
  // The comma comes before each entry but the first, which keeps the object valid JSON: i = 0 adds
  // "l0":{} and i = 1 adds ,"l1":{}.
  for (int i = 0; i < 257; ++i) layers += (i ? ",\"l" : "\"l") + std::to_string(i) + "\":{}";
  layers += "}";
  dir.write("config.json", configWith(R"(,"compress":"none")", layers));
  const RunResult r = runGravelkin({"--output", "out"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Too many layers: at most 256 layers can be configured.\n");
}

// No script or configuration is written, so status 0 also shows that help ends the run without
// needing either, even though an output is named.
TEST(Startup, HelpListsEveryOptionAndStops) {
  TempDir dir;
  const RunResult r = runGravelkin({"--help", "--output", "x"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 matches only at the very start and gives npos otherwise, so this pins
  // the opening lines without fixing what follows.
  EXPECT_EQ(r.out.rfind("gravelkin 2.0.0-2021-09-09\nConvert OpenStreetMap .pbf files into vector tiles\n\n"
                        "Available options:\n",
                        0),
            0u);
  for (const char *option : {"--help", "--input arg", "--output arg", "--bbox arg", "--merge",
                             "--config arg (=config.json)", "--process arg (=process.lua)", "--store arg", "--compact",
                             "--verbose", "--threads arg (=0)", "NOTE: This requires the input to be renumbered"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// The suffix is matched by case: OUT.MBTILES is not taken for a tile database, so the overwrite
// notice that an existing out.mbtiles brings must be absent.
TEST(Startup, UpperCaseSuffixIsADirectoryOutput) {
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  dir.write("config.json", kGoodConfig);
  dir.write("OUT.MBTILES", "not ours");
  // A directory output does not replace an existing file of that name; it
  // cannot make its directory there, and says so.
  const RunResult r = runGravelkin({"--output", "OUT.MBTILES"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("will overwrite"), std::string::npos);
  EXPECT_EQ(r.out.find("Filled the tileset"), std::string::npos);
  EXPECT_EQ(r.err.rfind("Couldn't write OUT.MBTILES/metadata.json", 0), 0u) << r.err;
  EXPECT_EQ(readFile(dir.file("OUT.MBTILES")), "not ours");
}

// Two runs share one directory. The first prints the notice, then fails its configuration check
// with the old file untouched, so the notice alone does not mean the file is gone. The second has
// a valid configuration and replaces it.
TEST(Startup, ExistingMbtilesIsReplacedOnlyAfterTheConfigurationLoads) {
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  dir.write("config.json", "{}");  // fails its compress check
  dir.write("out.mbtiles", "old tiles");
  const std::string notice = "mbtiles file exists, will overwrite (Ctrl-C to abort, rerun with --merge to keep)\n";

  RunResult failed = runGravelkin({"--output", "out.mbtiles"}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, kNoInput + notice);
  EXPECT_EQ(readFile(dir.file("out.mbtiles")), "old tiles");

  dir.write("config.json", kGoodConfig);
  RunResult replaced = runGravelkin({"--output", "out.mbtiles"}, dir.path());
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(replaced.out, kNoInput + notice + kLayers + finished("out.mbtiles"));
  EXPECT_NE(readFile(dir.file("out.mbtiles")), "old tiles");
}

// Tiles of an earlier run stay, beside a metadata.json that will describe
// only the new run: the user is told, and nothing is deleted.
TEST(Startup, AnOutputDirectoryWithAnEarlierTileSetIsWarnedOf) {
  const std::string warning =
      "Warning: output directory out already holds tiles or a metadata.json; tiles this run does not write are kept "
      "beside its metadata\n";
  // Local to this test, hiding the Case used by the table above. The third row puts a tile-like
  // path under notes instead of directly in out, so the directory does not count as holding tiles.
  struct Case {
    const char *name;
    const char *file;  // made in out/ before the run
    std::string err;
  } cases[] = {{"tile", "3/1/2.pbf", warning},
               {"metadata", "metadata.json", warning},
               {"other files", "notes/3/1/2.pbf", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new directory, since the output of one run would set off the warning in
    // the next.
    TempDir dir;
    dir.write("process.lua", kEmptyScript);
    dir.write("config.json", kGoodConfig);
    dir.write(std::string("out/") + c.file, "earlier");
    const RunResult r = runGravelkin({"--output", "out"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    // The run writes its own metadata.json, so the earlier one is not expected to survive; the
    // other files must be unchanged.
    if (std::string(c.file) != "metadata.json") {
      EXPECT_EQ(readFile(dir.file(std::string("out/") + c.file)), "earlier");
    }
  }
}

// The first run makes the database, hence the ASSERT: without that file the second would report
// that --merge is ignored. The exact output rules out both that line and the overwrite notice, and
// shows .sqlite being handled like .mbtiles.
TEST(Startup, MergeKeepsAnExistingMbtiles) {
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  dir.write("config.json", kGoodConfig);
  ASSERT_EQ(runGravelkin({"--output", "out.sqlite"}, dir.path()).status, 0);
  const RunResult r = runGravelkin({"--output", "out.sqlite", "--merge"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kNoInput + kLayers + finished("out.sqlite"));
}

TEST(Startup, BoundingBoxOfTheConfigurationOverridesTheOption) {
  TempDir dir;
  dir.write("process.lua", kEmptyScript);
  dir.write("config.json", configWith(R"(,"compress":"none","bounding_box":[1,2,3,4])"));
  const RunResult r = runGravelkin({"--output", "out", "--bbox", "5,6,7,8"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The box printed is the option's: --bbox 5,6,7,8 is read as minlon,minlat,maxlon,maxlat but
  // printed as west, east, south, north, giving 5, 7, 6, 8. The configuration's 1,2,3,4 does not
  // appear in the output.
  EXPECT_EQ(r.out, kNoInput + "Bounding box 5, 7, 6, 8\n" + finished("out"));
}
