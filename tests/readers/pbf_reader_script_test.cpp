// The reading passes with the real script host: init_function and
// exit_function per pending block and pass, and a script error that stops
// the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/run_failure.h"
#include "readers/pbf_reader.h"
#include "script/processor_factory.h"
#include "store/shape_object_store.h"
#include "store/tile_buckets.h"
#include "tests/support/layer_spec.h"
#include "tests/support/pbf_writer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr unsigned kBaseZoom = 14;

// Members are built in the order they are declared, and shapes takes store, so store has to stay
// above it. The run failure state lives outside the fixture; it is reset before and after each
// test so that a stopped run cannot affect the next one.
class ReadingWithScript : public testing::Test {
 protected:
  ReadingWithScript() : shapes(store, kBaseZoom), buckets(kBaseZoom), attributes(2) {
    config.basezoom = kBaseZoom;
    layers.addLayer(testLayer("roads"));
    resetRunFailureForTesting();
  }
  ~ReadingWithScript() override { resetRunFailureForTesting(); }

  // Runs the passes with the script; returns the status of the RunExit that
  // ended the run, or 0.
  int read(const std::string &script, const std::string &pbfBytes, std::string &err) {
    scriptPath = dir.write("process.lua", script);
    const ProcessorFactory processors(store, config, layers, scriptPath, shapes, buckets, attributes);
    // Fixed here and not taken from the script, so a test script's node_keys should list the same
    // key.
    const NodeKeySet nodeKeys{"amenity"};
    int status = 0;
    // Standard output is captured only to keep it out of the test log, and is thrown away below.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      PbfExtractReader(store).readPbfInPhases(nodeKeys, 2, openInputFileStream(dir.write("in.osm.pbf", pbfBytes)),
                                              processors);
    } catch (const RunExit &e) {
      status = e.status();
    }
    // Both captures end here, after a RunExit too, because GoogleTest allows one capture of a
    // stream at a time and the next read would start another.
    err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return status;
  }

  // Declared first and so destroyed last, after the stores and tables below it.
  TempDir dir;
  std::string scriptPath;
  ElementStore store;
  Config config;
  LayerTable layers;
  ShapeObjectStore shapes;
  TileBuckets buckets;
  AttributeStore attributes;
};

// Nodes, a way and a relation each get a block of their own, so the number of blocks still pending
// drops by one with each pass. Node 2 has no tags, which leaves node 1 as the one node with a key
// from node_keys.
std::string threeKindsOfBlock() {
  HeaderBlock header;
  header.add_required_features("OsmSchema-V0.6");
  return PbfWriter()
      .header(header)
      .block(PrimitiveBlockBuilder().denseNodes({{1, 1.0, 1.0, {{"amenity", "pub"}}}, {2, 1.1, 1.1, {}}}).block())
      .block(PrimitiveBlockBuilder().ways({{10, {1, 2}, {{"highway", "primary"}}}}).block())
      .block(
          PrimitiveBlockBuilder().relations({{30, {{Relation::WAY, 10, "outer"}}, {{"type", "multipolygon"}}}}).block())
      .bytes();
}

// The script writes one letter per call to a file, and the test counts letters without checking
// their order, which is not fixed when blocks are handled in parallel. Append mode keeps letters
// written through another handle, and the flush in exit_function puts them on disk before the test
// reads the file.
TEST_F(ReadingWithScript, InitAndExitRunOncePerPendingBlockInEveryPass) {
  const std::string log = dir.file("log.txt");
  std::string err;
  // The path is pasted into a Lua string in single quotes, so it must not contain a quote or a
  // backslash.
  const int status = read("local log = io.open('" + log +
                              "', 'a')\n"
                              "node_keys = { 'amenity' }\n"
                              "function init_function() log:write('i') end\n"
                              "function exit_function() log:write('e') log:flush() end\n"
                              "function node_function(n) log:write('n') end\n"
                              "function way_function(w) log:write('w') end\n",
                          threeKindsOfBlock(), err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  const std::string calls = readFile(log);
  // Three blocks in the node pass, two in the way pass, one in the last.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'i'), 6) << calls;
  // 3 + 2 + 1 blocks over the three passes give 6, the same as for init_function, so each start
  // has its matching end.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'e'), 6) << calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'n'), 1) << calls;
  // The way, then the relation (way_function serves both).
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'w'), 2) << calls;
}

// The node pass finishes, then the way block raises the error in the second pass. The run has to
// end there with status 1.
TEST_F(ReadingWithScript, AScriptErrorInABlockStopsTheRunWithOneMessage) {
  std::string err;
  const int status = read(
      "node_keys = { 'amenity' }\n"
      "function node_function(n) end\n"
      "function way_function(w) error('no ways today') end\n",
      threeKindsOfBlock(), err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("lua runtime error: ", 0), 0u) << err;
  // Searched for anywhere in the text, because Lua's error puts the script position in front of
  // the message.
  EXPECT_NE(err.find("no ways today"), std::string::npos) << err;
  EXPECT_EQ(store.relationCount(), 0u);  // the relation pass never ran
}

}  // namespace
