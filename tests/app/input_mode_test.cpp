// The input mode and the bounding box the inputs carry, as seen from the
// command line: PBF header boxes, mapsplit containers and their errors.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/support/pbf_writer.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the converter on small inputs made on the spot and checks its exit status, its standard
// error and how its standard output begins. Each row of kCases names the files to create and the
// arguments to pass; the parameterised test writes them into a fresh temporary directory next to a
// fixed script and this layerless configuration, then runs the program there. PBF inputs are built
// in memory, while containers are described as SQL and made by the sqlite3 shell. The string
// constants are used to build kCases, so they must stay defined above it. Two separate tests look
// at what a refused run leaves on disk.
const std::string kConfig =
    R"({"settings":{"compress":"none","name":"n","version":"1","description":"d","maxzoom":14,"basezoom":14},"layers":{}})";

// Header box: west -1, east 2, south 3, north 4.
const std::string kPbfWithBox =
    PbfWriter().header(headerBlockWithBox(-1000000000, 2000000000, 4000000000, 3000000000)).bytes();
// With no box in the header, the bounding box can come only from --bbox; without that option too,
// the cases expect a normal finish.
const std::string kPbfWithoutBox = PbfWriter().header(HeaderBlock()).bytes();

// Marks a blob with a compression the reader refuses. UnknownCompression expects the error at the
// blob's offset, which is the 4 length bytes plus the BlobHeader length held in byte 3.
FrameOptions lzma() {
  FrameOptions options;
  options.compression = BlobCompression::Lzma;
  return options;
}

// Integer affinity in SQLite converts a value only when nothing is lost, so 12.5 stays a real and
// '12abc' stays text. With no NOT NULL constraint a NULL row is stored too, which lets the bad-key
// cases be built with plain inserts.
const std::string kTilesTable =
    "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);";
// Kept apart from the tiles table so that a case can create a container that has one and lacks the
// other.
const std::string kMetadataTable = "CREATE TABLE metadata (name text, value text);";

// Both arguments are pasted into the SQL unescaped: bounds must hold no single quote, and tile
// must be a whole parenthesised row. The default tile lies inside its grid, since zoom 12 has
// columns and rows 0 to 4095; row 4096 in TileRowOutsideItsZoom is the first one past it.
std::string containerWith(const std::string &bounds, const std::string &tile = "(12, 2047, 2000, x'00')") {
  return kMetadataTable + "INSERT INTO metadata VALUES ('bounds', '" + bounds + "');" + kTilesTable +
         "INSERT INTO tiles VALUES " + tile + ";";
}

// The flag comes last and has a default, so a row can write {name, bytes} for a file stored as it
// is.
struct File {
  std::string name;
  std::string bytes;
  bool isSql = false;  // bytes are SQL that the sqlite3 shell runs to make a database
};

File sqlite(const std::string &name, const std::string &sql) { return {name, sql, true}; }

// In the rows, status 255 goes with inputs that cannot be opened or read as their format, and 1
// with a container that reads well but holds unusable bounds or tile keys.
struct Case {
  const char *name;
  std::vector<File> files;
  std::vector<std::string> args;  // before "--output out"
  int status;
  std::string out;  // how standard output begins
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class InputModeTest : public testing::TestWithParam<Case> {};

TEST_P(InputModeTest, MessagesAndStatus) {
  const Case &c = GetParam();
  TempDir dir;
  dir.write("process.lua", "node_keys = {}\n");
  dir.write("config.json", kConfig);
  for (const File &file : c.files) {
    if (!file.isSql) {
      dir.write(file.name, file.bytes);
      continue;
    }
    // The shell runs in the temporary directory, so the relative file name creates the database
    // where the converter will look for it.
    const RunResult made = runProgram("sqlite3", {file.name, file.bytes}, dir.path());
    // Stops the case here, because a container that was not made would otherwise show up as a
    // misleading converter error.
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::vector<std::string> args = c.args;
  // The output option follows the case's own arguments, so rows list just inputs and options such
  // as --bbox.
  args.insert(args.end(), {"--output", "out"});
  const RunResult r = runGravelkin(args, dir.path());
  EXPECT_EQ(r.status, c.status);
  // The start-up lines come first; what the reading and the tile output
  // print after them is checked elsewhere.
  EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
  const std::string finished = "Filled the tileset with good things at out\n";
  // The length is tested first: on shorter output the unsigned subtraction would wrap and substr
  // would throw.
  const bool ranToTheEnd = r.out.size() >= finished.size() && r.out.substr(r.out.size() - finished.size()) == finished;
  // Checked in both directions: a failing run must not print the closing line, and a successful
  // one must end with it. This gives rows with an empty expected output something to verify.
  EXPECT_EQ(ranToTheEnd, c.status == 0) << r.out;
  // Compared whole, unlike standard output, so a successful run must print nothing here.
  EXPECT_EQ(r.err, c.err);
}

// The program prints west, east, south, north.
const std::string kBox = "Bounding box -1, 2, 3, 4\n";
// Container bounds are written west, south, east, north, so -10.5,40,5.25,50 comes out with its
// middle two numbers swapped. The --bbox value 5,6,7,8 is likewise printed as 5, 7, 6, 8.
const std::string kContainerBox = "Bounding box -10.5, 5.25, 40, 50\n";
const std::string kCorrupt = "Corrupt .pbf file a.osm.pbf: ";

// One row per case, as written: the formatter would give every field its own line.
// clang-format off
const Case kCases[] = {
    {"HeaderBoxOverridesTheOption", {{"a.osm.pbf", kPbfWithBox}}, {"a.osm.pbf", "--bbox", "5,6,7,8"}, 0, kBox, ""},
    {"NoHeaderBoxKeepsTheOption", {{"a.osm.pbf", kPbfWithoutBox}}, {"a.osm.pbf", "--bbox", "5,6,7,8"}, 0,
     "Bounding box 5, 7, 6, 8\n", ""},
    {"NoHeaderBoxAndNoOption", {{"a.osm.pbf", kPbfWithoutBox}}, {"a.osm.pbf"}, 0, "", ""},
    {"EmptyPbfHasNoBox", {{"a.osm.pbf", ""}}, {"a.osm.pbf"}, 0, "", ""},
    // Only the first input is opened at start-up; a later one is found missing when it is read.
    {"OnlyTheFirstInputIsOpened", {{"a.osm.pbf", kPbfWithBox}}, {"a.osm.pbf", "missing.osm.pbf"}, 255,
     kBox + "Reading .pbf a.osm.pbf\n", "Couldn't open .pbf file missing.osm.pbf\n"},
    {"MissingPbf", {}, {"missing.osm.pbf"}, 255, "", "Couldn't open .pbf file missing.osm.pbf\n"},
    {"TruncatedPbf", {{"a.osm.pbf", kPbfWithBox.substr(0, 30)}}, {"a.osm.pbf"}, 255, "",
     kCorrupt + "truncated Blob: " + std::to_string(kPbfWithBox.size() - 4 - kPbfWithBox[3]) + " bytes declared, " +
         std::to_string(30 - 4 - kPbfWithBox[3]) + " left (byte offset " + std::to_string(4 + kPbfWithBox[3]) + ")\n"},
    {"OversizedHeaderLength", {{"a.osm.pbf", std::string("\x7f\0\0\0", 4)}}, {"a.osm.pbf"}, 255, "",
     kCorrupt + "BlobHeader length 2130706432 is over the limit of 65536 bytes (byte offset 0)\n"},
    {"UnknownCompression", {{"a.osm.pbf", PbfWriter().header(HeaderBlock(), lzma()).bytes()}}, {"a.osm.pbf"}, 255, "",
     kCorrupt + "unsupported compression lzma: only zlib and uncompressed blobs can be read (byte offset " +
         std::to_string(4 + PbfWriter().header(HeaderBlock(), lzma()).bytes()[3]) + ")\n"},
    {"TwoContainerNamesAreReadAsPbf", {{"a.mbtiles", kPbfWithBox}, {"b.mbtiles", kPbfWithoutBox}},
     {"a.mbtiles", "b.mbtiles"}, 0, kBox + "Reading .pbf a.mbtiles\n", ""},
    {"UpperCaseMsfIsPbf", {{"a.MSF", kPbfWithBox}}, {"a.MSF"}, 0, kBox, ""},
    {"ContainerBoundsOverrideTheOption", {sqlite("c.mbtiles", containerWith("-10.5,40,5.25,50"))},
     {"c.mbtiles", "--bbox", "5,6,7,8"}, 0, kContainerBox, ""},
    {"SqliteContainer", {sqlite("c.sqlite", containerWith("-10.5,40,5.25,50"))}, {"c.sqlite"}, 0, kContainerBox, ""},
    {"MsfContainer", {sqlite("c.msf", containerWith("-10.5,40,5.25,50"))}, {"c.msf"}, 0, kContainerBox, ""},
    {"MissingContainer", {}, {"none.mbtiles"}, 255, "",
     "Couldn't open mapsplit container none.mbtiles: unable to open database file\n"},
    {"ContainerNotADatabase", {{"c.mbtiles", std::string(600, 'x')}}, {"c.mbtiles"}, 255, "",
     "Couldn't read mapsplit container c.mbtiles: file is not a database\n"},
    {"ContainerWithoutTables", {{"c.mbtiles", ""}}, {"c.mbtiles"}, 255, "",
     "Couldn't read mapsplit container c.mbtiles: no such table: metadata\n"},
    {"ContainerWithoutTiles", {sqlite("c.mbtiles", kMetadataTable + "INSERT INTO metadata VALUES ('bounds','1,2,3,4');")},
     {"c.mbtiles"}, 255, "", "Couldn't read mapsplit container c.mbtiles: no such table: tiles\n"},
    {"ContainerWithoutBounds", {sqlite("c.mbtiles", kMetadataTable + kTilesTable)}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: no bounds metadata\n"},
    {"MalformedBounds", {sqlite("c.mbtiles", containerWith("1,2,east,4"))}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: bounds metadata \"1,2,east,4\" does not hold four numbers\n"},
    {"TileRowOutsideItsZoom", {sqlite("c.mbtiles", containerWith("1,2,3,4", "(12, 0, 4096, x'00')"))}, {"c.mbtiles"},
     1, "", "Mapsplit container c.mbtiles: tile at zoom 12, column 0, row 4096 is outside the tile grid (zoom 0 to 16)\n"},
    {"TileZoomTooDeep", {sqlite("c.mbtiles", containerWith("1,2,3,4", "(17, 0, 0, x'00')"))}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: tile at zoom 17, column 0, row 0 is outside the tile grid (zoom 0 to 16)\n"},
    {"NegativeTileColumn", {sqlite("c.mbtiles", containerWith("1,2,3,4", "(3, -1, 0, x'00')"))}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: tile at zoom 3, column -1, row 0 is outside the tile grid (zoom 0 to 16)\n"},
    // SQLite would read these keys as zoom 12, a tile the container does not hold.
    {"FractionalTileZoom", {sqlite("c.mbtiles", containerWith("1,2,3,4", "(12.5, 0, 0, x'00')"))}, {"c.mbtiles"}, 1,
     "", "Mapsplit container c.mbtiles: tile key zoom_level \"12.5\" is not an integer\n"},
    {"TextTileZoom", {sqlite("c.mbtiles", containerWith("1,2,3,4", "('12abc', 0, 0, x'00')"))}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: tile key zoom_level \"12abc\" is not an integer\n"},
    {"NullTileRow", {sqlite("c.mbtiles", containerWith("1,2,3,4", "(12, 0, NULL, x'00')"))}, {"c.mbtiles"}, 1, "",
     "Mapsplit container c.mbtiles: tile key tile_row \"NULL\" is not an integer\n"},
};
// clang-format on

std::string caseName(const testing::TestParamInfo<Case> &info) { return info.param.name; }

}  // namespace

// caseName replaces the default numeric suffixes, so names in kCases must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, InputModeTest, testing::ValuesIn(kCases), caseName);

// The container, named another way, is the output: it must not be replaced
// (its tiles were never read), nor may a PBF input be written over.
TEST(InputMode, AnOutputThatIsAnInputFileIsRefusedAndKept) {
  TempDir dir;
  dir.write("process.lua", "node_keys = {}\n");
  dir.write("config.json", kConfig);
  ASSERT_EQ(runProgram("sqlite3", {"c.mbtiles", containerWith("1,2,3,4")}, dir.path()).status, 0);
  dir.write("a.osm.pbf", kPbfWithBox);
  // Taken before the runs because the bytes sqlite3 writes are not known in advance; the PBF can
  // be compared with its constant.
  const std::string container = readFile(dir.file("c.mbtiles"));
  // Hides the outer Case within this test. Each row spells the output differently from the input,
  // once with a leading ./ and once through dir.file, so comparing the two strings would not
  // detect the match.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"c.mbtiles", "--output", "./c.mbtiles"}, "Output ./c.mbtiles is the same file as the input c.mbtiles"},
      {{"a.osm.pbf", "--output", dir.file("a.osm.pbf")},
       "Output " + dir.file("a.osm.pbf") + " is the same file as the input a.osm.pbf"},
  };
  for (const Case &c : cases) {
    const RunResult r = runGravelkin(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err + ": refusing to write over it\n");
  }
  // Read after both runs, so damage done by either one is noticed.
  EXPECT_EQ(readFile(dir.file("c.mbtiles")), container);
  EXPECT_EQ(readFile(dir.file("a.osm.pbf")), kPbfWithBox);
}

// SQLite creates a missing database when opened with its default flags, so the error status alone
// would not show that the directory was left as it was.
TEST(InputMode, AMissingContainerIsNotCreated) {
  TempDir dir;
  dir.write("process.lua", "node_keys = {}\n");
  dir.write("config.json", kConfig);
  EXPECT_EQ(runGravelkin({"none.mbtiles", "--output", "out"}, dir.path()).status, 255);
  EXPECT_FALSE(boost::filesystem::exists(dir.file("none.mbtiles")));
}
