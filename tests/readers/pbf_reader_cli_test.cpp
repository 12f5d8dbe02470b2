// Reading failures as the whole program reports them: the message on
// standard error, the exit status, the store files gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>

#include "tests/support/pbf_writer.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// The layer "roads" must be the one kScript writes to.
const char *const kConfig =
    R"({"settings":{"compress":"none","name":"n","version":"1","description":"d","minzoom":0,"maxzoom":4,)"
    R"("basezoom":14},"layers":{"roads":{"minzoom":0,"maxzoom":14}}})";

// Node 1 of goodBlock has the key amenity and way 10 has tags, so a good run has both a node and a
// way to process.
const char *const kScript =
    "node_keys = { 'amenity' }\n"
    "function node_function(n) n:Layer('roads', false) end\n"
    "function way_function(w) w:Layer('roads', false) end\n";

// A name passed here is added to the features the file requires. Without one the header holds just
// the box.
HeaderBlock header(const char *extraFeature = nullptr) {
  HeaderBlock block = headerBlockWithBox(-1000000000, 1000000000, 1000000000, -1000000000);
  if (extraFeature) block.add_required_features(extraFeature);
  return block;
}

// A data frame without a header frame, so that a case can put it behind a header of its own.
std::string goodBlock() {
  return PbfWriter()
      .block(PrimitiveBlockBuilder()
                 .denseNodes({{1, 0.1, 0.1, {{"amenity", "pub"}}}, {2, 0.2, 0.2, {}}})
                 .ways({{10, {1, 2}, {{"highway", "primary"}}}})
                 .block())
      .bytes();
}

std::string goodFile() { return PbfWriter().header(header()).bytes() + goodBlock(); }

// The frame is whole and the Blob parses; only inflating it fails. Placed after the one good block
// it is reported as "block 1", because data blocks count from 0 and the header frame is left out.
std::string notInflating() {
  Blob blob;
  blob.set_zlib_data("not zlib");
  return encodeFrame(blob.SerializeAsString());
}

// An empty errStart means that standard error must stay empty.
struct CliCase {
  const char *name;
  std::string pbf;
  int status;
  std::string errStart;  // what standard error begins with, after "<prefix>input.osm.pbf: "
};

void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

class ReadingFailures : public testing::TestWithParam<CliCase> {};

TEST_P(ReadingFailures, EndTheRunWithOneMessage) {
  TempDir dir;
  dir.write("config.json", kConfig);
  dir.write("process.lua", kScript);
  dir.write("input.osm.pbf", GetParam().pbf);
  boost::filesystem::create_directory(dir.file("store"));
  // The program runs inside the temporary directory with relative names, so its messages say
  // "input.osm.pbf" and the expected text needs no temporary path.
  const RunResult r = runGravelkin({"--input", "input.osm.pbf", "--output", "out", "--store", "store"}, dir.path());
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  if (GetParam().errStart.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    // rfind from position 0 can match only at the very start, which makes this a test for a
    // prefix. The rest of the message is left open.
    EXPECT_EQ(r.err.rfind(GetParam().errStart, 0), 0u) << r.err;
    // A single newline means a single message, even if several parts of the program notice the
    // failure.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Checked after good and failed runs alike. The directory itself was made by the test and stays.
  EXPECT_TRUE(boost::filesystem::is_empty(dir.file("store")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingFailures,
    testing::Values(CliCase{"Good", goodFile(), 0, ""},
                    CliCase{"CorruptBlock", goodFile() + notInflating(), 1,
                            "Corrupt .pbf file input.osm.pbf: block 1: Blob does not inflate"},
                    CliCase{"UnsupportedFeature",
                            PbfWriter().header(header("HistoricalInformation")).bytes() + goodBlock(), 255,
                            "Can't read .pbf file input.osm.pbf: it requires the feature \"HistoricalInformation\""},
                    CliCase{"CutShort", goodFile().substr(0, goodFile().size() - 5), 1,
                            "Corrupt .pbf file input.osm.pbf: truncated Blob"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
