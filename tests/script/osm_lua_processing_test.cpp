// The script host's life cycle, its three entry points with the tiles their
// outputs go to, synthetic relation ids, node keys and script errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/invariant.h"
#include "tests/support/expect_exception.h"
#include "tests/support/script_host_fixture.h"

namespace {

using ProcessingTest = ScriptHostFixture;

// Both corners are inclusive: tileRange(10, 100, 13, 100) gives the four tiles of row 100. The
// counters are wider than the uint16_t coordinates, so a bound of 65535 would still end the loop.
std::set<TileXY> tileRange(unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  std::set<TileXY> tiles;
  for (unsigned x = x0; x <= x1; ++x)
    for (unsigned y = y0; y <= y1; ++y) tiles.insert(TileXY(uint16_t(x), uint16_t(y)));
  return tiles;
}

// Keeps two cases apart: "(none)" means the object has no attribute set at all, "" means it has a
// set with no entries. Only the string value is read, so the scripts whose outputs are told apart
// by this text attach string attributes.
std::string bundleText(const OutputObject &object) {
  std::string text;
  if (!object.attributeSet) return "(none)";
  for (const kv_with_minzoom &entry : *object.attributeSet) text += entry.key + "=" + entry.value.string_value() + ";";
  return text;
}

}  // namespace

// The log is opened in append mode, so a second run of the main chunk or of either function would
// add lines and break the exact comparison. The inner block destroys the processor before the log
// is read, because the exit line is written only then.
TEST_F(ProcessingTest, RunsTheMainChunkThenInitAndExitFunctionOnce) {
  const std::string log = dir.file("log.txt");
  {
    // The handle is a local of the main chunk that both functions capture. It therefore stays open
    // from loading until exit_function closes it.
    auto processor = makeProcessor("local log = io.open('" + log +
                                   "', 'a')\n"
                                   "log:write('main OSM=', tostring(OSM), '\\n')\n"
                                   "function init_function() log:write('init OSM=', type(OSM), '\\n') end\n"
                                   "function exit_function() log:write('exit\\n') log:close() end\n"
                                   "function attribute_function() end\n");
    EXPECT_TRUE(processor->hasAttributeFunction());
    EXPECT_EQ(luaValue(*processor, "OSM.Layer ~= nil"), "true");
  }
  // The first line shows that the main chunk runs before the OSM table exists, so a script can
  // touch OSM at load time only from init_function onwards.
  EXPECT_EQ(readFile(log), "main OSM=nil\ninit OSM=table\nexit\n");
  // Neither function is needed; attribute_function set to false counts as absent.
  auto plain = makeProcessor("attribute_function = false\n");
  EXPECT_FALSE(plain->hasAttributeFunction());
}

// An attribute belongs to the latest Layer call: 'a' goes to the first output, 'b' to the second,
// and the third stays bare. Two of the three calls are otherwise identical, so sets carried over
// from an earlier output would show.
TEST_F(ProcessingTest, NodeOutputsGoIntoTheNodesTileEachWithItsOwnInternedSet) {
  auto processor = makeProcessor(
      "function node_function(n)\n"
      "  if n:Find('kind') ~= 'three' then return end\n"
      "  n:Layer('points', false) n:Attribute('name', 'a')\n"
      "  n:Layer('points', true) n:Attribute('name', 'b')\n"
      "  n:Layer('points', false)\n"
      "end\n");
  const double lon = tileLon(300), latp = tileLatp(200);
  // The script returns before any Layer call for this node, and such a node must not even leave an
  // empty list for its tile.
  processor->processNode(5, LatpLon{int32_t(latp * 1e7), int32_t(lon * 1e7)}, {{"kind", "none"}});
  EXPECT_TRUE(buckets.tileLists().empty());
  processor->processNode(7, LatpLon{int32_t(latp * 1e7), int32_t(lon * 1e7)}, {{"kind", "three"}});
  ASSERT_EQ(buckets.tileLists().size(), 1u);
  const auto &[tile, list] = *buckets.tileLists().begin();
  EXPECT_EQ(tile, TileXY(300, 200));
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> sets;
  for (const OutputObjectHandle &object : list) {
    EXPECT_EQ(object->outputId, 7u);
    EXPECT_EQ(object->geometryKind, OutputGeometryType::POINT);
    EXPECT_EQ(object->layer, 2u);
    // The cast relies on the geometry kind being POINT, which was checked just above.
    const GeoPoint &point = *static_cast<const GeoPoint *>(object->geometry);
    // LatpLon takes the latitude first, while the point has the longitude as x. The expected
    // values go through the same cut to int32_t as the input, so exact comparison of doubles is
    // sound here.
    EXPECT_EQ(point.x(), double(int32_t(lon * 1e7)));
    EXPECT_EQ(point.y(), double(int32_t(latp * 1e7)));
    sets.push_back(bundleText(*object));
  }
  // The order of objects within a tile's list is not part of what is tested, so the texts are
  // sorted first.
  std::sort(sets.begin(), sets.end());
  // The third output gives "" and not "(none)": an output without attributes still points to a
  // set, an empty one.
  EXPECT_EQ(sets, (std::vector<std::string>{"", "name=a;", "name=b;"}));
}

TEST_F(ProcessingTest, WayOutputsGoAlongTheWayPolygonsFillTheClosedAreaCentroidsOneTile) {
  // An open hook: along row 100 from column 10 to 13, down column 13 to row
  // 103, one tile back west. Its polygon is closed by the diagonal back to
  // the start.
  storeElements({{1, tileLon(10), tileLatp(100)},
                 {2, tileLon(13), tileLatp(100)},
                 {3, tileLon(13), tileLatp(103)},
                 {4, tileLon(12), tileLatp(103)}});
  auto processor = makeProcessor(
      "function way_function(w)\n"
      "  w:Layer('roads', false) w:Attribute('kind', 'line')\n"
      "  w:Layer('areas', true) w:Attribute('kind', 'polygon')\n"
      "  w:LayerAsCentroid('points') w:Attribute('kind', 'point')\n"
      "end\n");
  processor->processWay(40, std::vector<uint64_t>{1, 2, 3, 4}, {});
  // The script gives each output its own kind value, so the attribute text serves as the key that
  // tells line, polygon and point apart.
  std::map<std::string, std::set<TileXY>> tilesByKind;
  for (const auto &[object, tiles] : placedObjects()) tilesByKind[bundleText(*object)] = tiles;
  ASSERT_EQ(tilesByKind.size(), 3u);
  // Eight tiles in all: columns 10 to 13 of row 100, then rows 101 to 103 of column 13, then (12,
  // 103). The open line must not include the diagonal that closes the polygon.
  std::set<TileXY> line = tileRange(10, 100, 13, 100);
  for (uint16_t y = 101; y <= 103; ++y) line.insert(TileXY(13, y));
  line.insert(TileXY(12, 103));
  EXPECT_EQ(tilesByKind["kind=line;"], line);
  // The centroid of the four points as a ring, worked by hand in tile units:
  // (12.42, 101.75).
  EXPECT_EQ(tilesByKind["kind=point;"], std::set<TileXY>{TileXY(12, 101)});
  // Under the closing diagonal: tiles that the open line never touched.
  const std::set<TileXY> &polygon = tilesByKind["kind=polygon;"];
  for (TileXY inside : {TileXY(11, 101), TileXY(11, 102), TileXY(12, 102), TileXY(12, 101)})
    EXPECT_EQ(polygon.count(inside), 1u) << inside.x << "," << inside.y;
  // std::includes needs both ranges sorted by the same order, which two std::set<TileXY> give. The
  // outline's own tiles belong to the polygon as well as those inside it.
  EXPECT_TRUE(std::includes(polygon.begin(), polygon.end(), line.begin(), line.end()));
  const std::set<TileXY> box = tileRange(10, 100, 13, 103);
  EXPECT_TRUE(std::includes(box.begin(), box.end(), polygon.begin(), polygon.end()));
  // This corner lies inside the bounding box but beyond the diagonal from (12, 103) to (10, 100),
  // so a fill of the whole box would fail here.
  EXPECT_EQ(polygon.count(TileXY(10, 103)), 0u);
}

TEST_F(ProcessingTest, ClosedWaysAndWaysWithoutPoints) {
  storeElements({{1, tileLon(10), tileLatp(10)}, {2, tileLon(12), tileLatp(10)}});
  // The variable closed is a global on purpose, so that its value can be read from the Lua state
  // after the call.
  auto processor = makeProcessor(
      "function way_function(w) closed = w:IsClosed() w:Layer('roads', false) w:Layer('areas', true) end\n");
  struct Case {
    const char *what;
    std::vector<uint64_t> nodes;
    const char *closed;
  };
  const Case cases[] = {
      {"no nodes: not closed, no tiles", {}, "false"},
      {"one node: closed", {1}, "true"},
      {"every node missing: no tiles", {8, 9, 8}, "true"},
  };
  for (const Case &c : cases) {
    processor->processWay(50, c.nodes, {});
    // IsClosed compares node ids, not positions: 8, 9, 8 counts as closed although none of these
    // nodes is stored, and a single node is both first and last. An empty list has no ends to
    // compare and gives false.
    EXPECT_EQ(luaValue(*processor, "closed"), c.closed) << c.what;
  }
  // The one-node way's line has one point: Layer drops it; nothing else had points.
  EXPECT_EQ(appendCount(), 0u);
  // The way goes to node 2 and back. That is enough for a line, but as a ring it has only two
  // distinct corners and encloses no area.
  processor->processWay(51, std::vector<uint64_t>{1, 2, 1}, {});
  EXPECT_EQ(luaValue(*processor, "closed"), "true");
  EXPECT_EQ(placedObjects().size(), 1u);  // the line; the polygon has too few points
}

TEST_F(ProcessingTest, RelationOutputsCoverEachOuterPolygonsAreaAndCarrySyntheticIds) {
  // Two squares far apart (tile units 10.2..11.6 and 50.2..51.6, rows
  // 10.2..11.6), one outer way each.
  std::vector<TestNode> nodes;
  // The ids run on across both squares, 1 to 4 and then 5 to 8. The node lists of ways 100 and 101
  // rely on this order.
  NodeId id = 1;
  for (double x0 : {10.2, 50.2}) {
    for (const auto &[dx, dy] : std::vector<std::pair<double, double>>{{0, 0}, {1.4, 0}, {1.4, 1.4}, {0, 1.4}}) {
      // The tile number is 0 and the second argument carries the whole position, so corners can
      // sit at fractions of a tile such as 10.2.
      nodes.push_back({id++, tileLon(0, x0 + dx), tileLatp(0, 10.2 + dy)});
    }
  }
  storeElements(nodes, {{100, {1, 2, 3, 4, 1}}, {101, {5, 6, 7, 8, 5}}});
  auto processor = makeProcessor(
      "function way_function(r)\n"
      "  id = r:Id()\n"
      "  r:Layer('areas', true) r:Attribute('kind', 'polygon')\n"
      "  r:LayerAsCentroid('points') r:Attribute('kind', 'point')\n"
      "end\n");
  // The ids are handed out downwards from a counter that outlives a processor, so it has to be
  // reset before exact values can be expected.
  OsmLuaProcessing::resetSyntheticIdsForTesting();
  processor->processRelation(9000, std::vector<uint64_t>{100, 101}, std::vector<uint64_t>{},
                             {{"type", "multipolygon"}});
  // The script sees the relation's own id, while the outputs checked below carry the synthetic
  // one.
  EXPECT_EQ(luaValue(*processor, "id"), "9000");
  std::map<std::string, std::set<TileXY>> tilesByKind;
  for (const auto &[object, tiles] : placedObjects()) {
    tilesByKind[bundleText(*object)] = tiles;
    // Polygon and centroid come from one relation and share one id: the id is taken per relation,
    // not per Layer call.
    EXPECT_EQ(object->outputId, 0xfffffffffffffffeULL);
  }
  // A square from 10.2 to 11.6 touches tiles 10 and 11 in each direction, so it covers four tiles.
  // The two squares give eight, with nothing in the columns between them.
  std::set<TileXY> areas = tileRange(10, 10, 11, 11);
  const std::set<TileXY> far = tileRange(50, 10, 51, 11);
  areas.insert(far.begin(), far.end());
  EXPECT_EQ(tilesByKind["kind=polygon;"], areas);
  // The centroid lies halfway between the squares, at (30.9, 10.9).
  EXPECT_EQ(tilesByKind["kind=point;"], std::set<TileXY>{TileXY(30, 10)});
  // The second relation has no tags and one member. It gets the next id, one lower than the first,
  // again shared by both of its outputs.
  processor->processRelation(9001, std::vector<uint64_t>{100}, std::vector<uint64_t>{}, {});
  std::set<uint64_t> ids;
  for (const auto &entry : placedObjects()) ids.insert(entry.first->outputId);
  EXPECT_EQ(ids, (std::set<uint64_t>{0xfffffffffffffffeULL, 0xfffffffffffffffdULL}));
}

TEST_F(ProcessingTest, ARelationWithAMissingMemberWayIsReportedAndNotShownToTheScript) {
  // Way 100 is complete and way 999 is not stored, so the relation below fails on one member only.
  storeElements({{1, 0, 0}, {2, 0.01, 0}, {3, 0.01, 0.01}}, {{100, {1, 2, 3, 1}}});
  auto processor = makeProcessor("function way_function(r) called = true r:Layer('areas', true) end\n");
  testing::internal::CaptureStdout();
  processor->processRelation(77, std::vector<uint64_t>{100, 999}, std::vector<uint64_t>{}, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "In relation 77: Could not find way with id 999\n");
  // A global that was never assigned reads as "nil", which shows that way_function did not run.
  EXPECT_EQ(luaValue(*processor, "called"), "nil");
  // The member that was found is not output on its own either: a relation is processed whole or
  // skipped.
  EXPECT_TRUE(buckets.tileLists().empty());
  // The next relation is whole again.
  processor->processRelation(78, std::vector<uint64_t>{100}, std::vector<uint64_t>{}, {});
  EXPECT_EQ(luaValue(*processor, "called"), "true");
  EXPECT_EQ(placedObjects().size(), 1u);
}

TEST_F(ProcessingTest, RelationsOnManyThreadsNeverShareAnId) {
  storeElements({{1, 0, 0}, {2, 0.01, 0}, {3, 0.01, 0.01}}, {{100, {1, 2, 3, 1}}});
  writeScript("function way_function(r) r:Layer('areas', true) end\n");
  // The factory is shared by the threads and must outlive them, as they hold it by reference. Each
  // thread makes a processor of its own from it, since a Lua state cannot be shared.
  const ProcessorFactory factory(store, config, layers, scriptPath, shapes, buckets, attributes);
  constexpr int kThreads = 8, kRelations = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&factory, t] {
      auto processor = factory.makeProcessor();
      for (int r = 0; r < kRelations; ++r)
        processor->processRelation(uint64_t(t * kRelations + r), std::vector<uint64_t>{100}, std::vector<uint64_t>{},
                                   {});
    });
  }
  for (std::thread &thread : threads) thread.join();
  std::set<uint64_t> ids;
  for (const auto &entry : placedObjects()) ids.insert(entry.first->outputId);
  // Eight threads with 50 relations each give 400. If two relations had shared an id, the set
  // would hold fewer. The object count below shows separately that no output was lost.
  EXPECT_EQ(ids.size(), size_t(kThreads * kRelations));
  EXPECT_EQ(placedObjects().size(), size_t(kThreads * kRelations));
}

// The threads write the same attribute names to the shared layer specs at once. Way ids run from 0
// to 1599, and each thread's 200 ids pass through every remainder of 40 five times, so the threads
// compete for each of the names.
TEST_F(ProcessingTest, AttributeKindsStayWholeUnderConcurrentWriters) {
  storeElements({{1, 0, 0}, {2, 0.01, 0}});
  writeScript(
      "function way_function(w)\n"
      "  w:Layer('roads', false)\n"
      "  w:Attribute('name', 'x') w:AttributeNumeric('width', 3) w:AttributeBoolean('bridge', true)\n"
      "  w:AttributeNumeric('k' .. (tonumber(w:Id()) % 40), 1)\n"
      "  w:Layer('areas', false) w:AttributeBoolean('a' .. (tonumber(w:Id()) % 40), false)\n"
      "end\n");
  const ProcessorFactory factory(store, config, layers, scriptPath, shapes, buckets, attributes);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&factory, t] {
      auto processor = factory.makeProcessor();
      for (int w = 0; w < 200; ++w) processor->processWay(uint64_t(t * 200 + w), std::vector<uint64_t>{1, 2}, {});
    });
  }
  for (std::thread &thread : threads) thread.join();
  // The expected kinds are 0 for Attribute, 1 for AttributeNumeric and 2 for AttributeBoolean.
  // Names set after the second Layer call must appear under areas only.
  std::map<std::string, uint32_t> roads{{"name", 0}, {"width", 1}, {"bridge", 2}}, areas;
  for (int k = 0; k < 40; ++k) {
    roads["k" + std::to_string(k)] = 1;
    areas["a" + std::to_string(k)] = 2;
  }
  EXPECT_EQ(layers.specs[0].attributeKinds, roads);
  EXPECT_EQ(layers.specs[1].attributeKinds, areas);
  // The script does not use the points layer, so nothing may be recorded for it.
  EXPECT_TRUE(layers.specs[2].attributeKinds.empty());
}

// The script appends to one global from the node, way and relation entry points, so a single
// string shows that the three treat repeated keys alike.
TEST_F(ProcessingTest, ARepeatedTagKeyShowsTheLastValue) {
  storeElements({{1, 0, 0}, {2, 0.01, 0}, {3, 0.01, 0.01}}, {{10, {1, 2, 3, 1}}});
  auto processor = makeProcessor(
      "seen = ''\n"
      "local function look(o) seen = seen .. o:Find('k') .. ',' .. tostring(o:Holds('k')) .. ';' end\n"
      "function node_function(n) look(n) end\n"
      "function way_function(o) look(o) end\n");
  // Another key stands between the two values of k, so the last one has to win even when the
  // repeats are not neighbours.
  processor->processNode(1, LatpLon{0, 0}, {{"k", "first"}, {"a", "x"}, {"k", "second"}});
  processor->processWay(2, std::vector<uint64_t>{1, 2}, {{"k", "a"}, {"k", "b"}, {"z", "y"}});
  processor->processRelation(3, std::vector<uint64_t>{10}, std::vector<uint64_t>{},
                             {{"type", "multipolygon"}, {"k", "1"}, {"k", "2"}, {"k", "3"}});
  EXPECT_EQ(luaValue(*processor, "seen"), "second,true;b,true;3,true;");
}

TEST_F(ProcessingTest, NodeKeysAreTheValuesOfTheList) {
  // The list mixes positional entries with a named one. The values count, so the key 'other' is
  // ignored, and numbers come back as text: 3 as "3" and 0.5 as "0.5".
  auto processor = makeProcessor("node_keys = {'amenity', 3, 0.5, other = 'shop'}\n");
  std::vector<std::string> keys = processor->readNodeKeys();
  // Lua does not promise an order when a table is traversed, so the keys are sorted before
  // comparing.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"0.5", "3", "amenity", "shop"}));
}

// ---------------------------------------------------------------------------
// Script errors

namespace {

// The call expected to raise the error. With construct, making the processor must already fail and
// no further call follows.
enum class Trigger { construct, node, way, relation, nodeKeys };

struct ErrorCase {
  const char *name;
  std::string script;
  Trigger trigger;
  std::string message;
};
// GoogleTest finds this overload through the namespace of ErrorCase and prints the case's name.
// Without it, the parameter would be shown as raw bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ScriptErrorTest : public ScriptHostFixture, public testing::WithParamInterface<ErrorCase> {
 protected:
  // Runs the trigger; returns the ScriptError's message, or "no error".
  std::string trigger(const ErrorCase &c, std::unique_ptr<OsmLuaProcessing> &processor) {
    try {
      // If the constructor throws, the assignment does not happen and the caller's pointer stays
      // null. The caller uses this to tell failed construction from a later failure.
      processor = makeProcessor(c.script);
      switch (c.trigger) {
        case Trigger::construct: break;
        case Trigger::node: processor->processNode(1, LatpLon{0, 0}, {}); break;
        case Trigger::way: processor->processWay(2, std::vector<uint64_t>{1, 2}, {}); break;
        // Needs way 10 and its nodes in the store. Otherwise the relation would be skipped as
        // incomplete and the script would not be called.
        case Trigger::relation:
          processor->processRelation(3, std::vector<uint64_t>{10}, std::vector<uint64_t>{}, {});
          break;
        case Trigger::nodeKeys: processor->readNodeKeys(); break;
      }
    } catch (const ScriptError &error) {
      return error.message();
    }
    return "no error";
  }
};

}  // namespace

TEST_P(ScriptErrorTest, IsReportedOnceAndEndsTheWorkWithScriptError) {
  const ErrorCase &c = GetParam();
  storeElements({{1, 0, 0}, {2, 0.01, 0}, {3, 0.01, 0.01}}, {{10, {1, 2, 3, 1}}});
  std::unique_ptr<OsmLuaProcessing> processor;
  testing::internal::CaptureStderr();
  const std::string message = trigger(c, processor);
  // Comparing the whole captured text, not just searching it, also shows that the error was
  // printed once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lua runtime error: " + c.message + "\n");
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(runHasFailed());
  // Cases that fail during construction leave no processor to go on with.
  if (!processor) return;
  // A processor that failed shows the script nothing more and says nothing more.
  testing::internal::CaptureStderr();
  // The second call throws again but prints nothing, and the destructor is silent too: the first
  // report is the only one.
  EXPECT_THROW(processor->processWay(4, std::vector<uint64_t>{1, 2}, {}), ScriptError);
  processor.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Level 0 in error() keeps Lua from putting the script position in front, so messages can be
// compared exactly. With an empty script the text depends on the entry point: nodes and relations
// report "is not function or thread", ways report a call of nil. ZOrder(128) is one above the
// largest signed byte, 127. In the metamethod case, merely looking up node_function raises the
// error, so that lookup must be protected as well as the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrorTest,
    testing::Values(
        ErrorCase{"MainChunk", "error('in main', 0)", Trigger::construct, "in main"},
        ErrorCase{"InitFunction", "function init_function() error('in init', 0) end", Trigger::construct, "in init"},
        ErrorCase{"NodeFunction", "function node_function(n) error('in node', 0) end", Trigger::node, "in node"},
        ErrorCase{"NoNodeFunction", "", Trigger::node, " is not function or thread"},
        ErrorCase{"NoWayFunction", "", Trigger::way, "attempt to call a nil value"},
        ErrorCase{"WayFunctionIsACoroutine", "way_function = coroutine.create(function() end)", Trigger::way,
                  "not function"},
        ErrorCase{"NoWayFunctionForARelation", "", Trigger::relation, " is not function or thread"},
        ErrorCase{"ErrorValueNotAString", "function way_function(w) error({}) end", Trigger::way, "unknown error"},
        ErrorCase{"MethodFailure", "function way_function(w) w:Layer('roads', false) w:ZOrder(128) end", Trigger::way,
                  "z_order is limited to 1 byte signed integer."},
        ErrorCase{"UnknownLayer", "function way_function(w) w:Layer('nope', true) end", Trigger::way,
                  "ERROR: Layer(): a layer named as \"nope\" doesn't exist."},
        ErrorCase{"NodeKeysNotATable", "node_keys = 'amenity'", Trigger::nodeKeys, "type mismatch"},
        ErrorCase{"NodeKeysAbsent", "", Trigger::nodeKeys, "type mismatch"},
        ErrorCase{"NodeKeysHoldABoolean", "node_keys = {'amenity', true}", Trigger::nodeKeys,
                  "node_keys holds a value of type boolean, not a string or a number"},
        ErrorCase{"GlobalsMetamethod",
                  "setmetatable(_G, {__index = function(_, k) if k == 'node_function' then error('no ' .. k, 0) end "
                  "end})",
                  Trigger::node, "no node_function"}));

TEST_F(ProcessingTest, LoadAndSyntaxErrorsNameTheScript) {
  testing::internal::CaptureStderr();
  try {
    makeProcessor("function (");
    ADD_FAILURE() << "no ScriptError";
  } catch (const ScriptError &error) {
    // The message starts with the script's path and the line number, here 1, so the user can find
    // the place.
    EXPECT_EQ(error.message(), scriptPath + ":1: '<name>' expected near '('");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lua runtime error: " + scriptPath + ":1: '<name>' expected near '('\n");
  // The failure mark belongs to the run and outlives the processor, so it is cleared before the
  // second failing load.
  resetRunFailureForTesting();
  const std::string missing = dir.file("missing.lua");
  testing::internal::CaptureStderr();
  try {
    // makeProcessor takes the script's text, so a path with no file behind it has to go straight
    // to the constructor.
    OsmLuaProcessing processor(store, config, layers, missing, shapes, buckets, attributes);
    ADD_FAILURE() << "no ScriptError";
  } catch (const ScriptError &error) {
    EXPECT_EQ(error.message(), "cannot open " + missing + ": No such file or directory");
  }
  // Ends the capture without checking its text. GoogleTest allows one stderr capture at a time, so
  // none may be left open.
  testing::internal::GetCapturedStderr();
}

TEST_F(ProcessingTest, ExitFunctionErrorsAndMethodsOutsideAnObjectAreReportedByTheDestructor) {
  struct Case {
    const char *script;
    std::string message;
  };
  const Case cases[] = {
      {"function way_function() end function exit_function() error('in exit', 0) end", "in exit"},
      // The object kept from a way is used once the way is over.
      {"function way_function(w) kept = w end function exit_function() kept:Id() end",
       "OSM methods work only on the object being processed, inside node_function or way_function"},
  };
  storeElements({{1, 0, 0}});
  for (const Case &c : cases) {
    // Each case must set the failure mark itself; without the reset, the second check would pass
    // on the mark left by the first.
    resetRunFailureForTesting();
    auto processor = makeProcessor(c.script);
    // The second script stores its object in kept during this call, so a way has to be processed
    // before the exit function can misuse it.
    processor->processWay(1, std::vector<uint64_t>{1}, {});
    testing::internal::CaptureStderr();
    // An exception leaving a destructor would normally end the program. The error therefore shows
    // only on stderr and in the run's failure mark.
    EXPECT_NO_THROW(processor.reset());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lua runtime error: " + c.message + "\n") << c.script;
    EXPECT_TRUE(runHasFailed());
  }
}

TEST_F(ProcessingTest, MethodsRunByTheCollectorWhileTheStateClosesTouchNothing) {
  storeElements({{1, 0, 0}, {2, 0.01, 0}});
  const std::string log = dir.file("gc.txt");
  // Every object the script was given runs the script's own "__gc" as the
  // state closes (the collector is stopped until then); its method calls
  // must fail cleanly without reaching the processor's object state.
  auto processor = makeProcessor(
      "function init_function()\n"
      "  collectgarbage('stop')\n"
      "  OSM.__gc = function(o) "
      "    local ok, e = pcall(o.Layer, o, 'roads', false)\n"
      "    local log = io.open('" +
      log +
      "', 'a') log:write(tostring(ok), ': ', e, '\\n') log:close()\n"
      "  end\n"
      "end\n"
      "function way_function(w) w:Layer('roads', false) end\n");
  // Two ways give the script two objects, so the collector hook runs twice and the log must hold
  // two refusals.
  processor->processWay(1, std::vector<uint64_t>{1, 2}, {});
  processor->processWay(2, std::vector<uint64_t>{1, 2}, {});
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(processor.reset());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string refused =
      "false: OSM methods work only on the object being processed, inside node_function or way_function\n";
  EXPECT_EQ(readFile(log), refused + refused);
  // Only the two outputs made inside way_function exist: the Layer calls from the hook added none.
  EXPECT_EQ(placedObjects().size(), 2u);
  // The hook catches the refusal with pcall, and an error the script handles itself does not fail
  // the run.
  EXPECT_FALSE(runHasFailed());
}

TEST_F(ProcessingTest, AFailedScriptOnOneThreadStopsTheOthersAndTheRunEndsWithStatusOne) {
  storeElements({{1, 0, 0}, {2, 0.01, 0}});
  writeScript(
      "function way_function(w)\n"
      "  if w:Id() == '13' then error('bad way ' .. w:Id(), 0) end\n"
      "  w:Layer('roads', false)\n"
      "end\n");
  int errorPipe[2];
  ASSERT_EQ(pipe(errorPipe), 0);
  // The run is played in a child process because its exit status and its whole stderr are under
  // test. The factory and the workers are created after the fork, in the child alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child does what main and the reading pool do: workers stop at
    // their next object once the run has failed, main turns the failure
    // into the run's status.
    dup2(errorPipe[1], STDERR_FILENO);
    close(errorPipe[0]);
    const ProcessorFactory factory(store, config, layers, scriptPath, shapes, buckets, attributes);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&factory] {
        try {
          auto processor = factory.makeProcessor();
          // Each worker meets way 13 as its 14th object unless another worker has failed first.
          // The bound of 10000 only ends the loop if the failure is never noticed.
          for (int w = 0; w < 10000 && !runHasFailed(); ++w)
            processor->processWay(uint64_t(w % 20), std::vector<uint64_t>{1, 2}, {});
        } catch (const ScriptError &) {
        }
      });
    }
    for (std::thread &worker : workers) worker.join();
    int status = 0;
    try {
      throwIfRunFailed();
    } catch (const RunExit &exit) {
      status = exit.status();
    }
    // _exit skips exit handlers and the flushing of stdio buffers, both of which the child
    // inherited from the test program. A normal return would go on running tests in the child.
    _exit(status);
  }
  // While the parent holds a write end, read never reports the end of the data, and the loop below
  // would hang.
  close(errorPipe[1]);
  std::string stderrText;
  char buffer[4096];
  // The pipe is drained before waiting for the child: a child blocked on a full pipe would not
  // exit, and waitpid would wait forever.
  for (ssize_t n; (n = read(errorPipe[0], buffer, sizeof buffer)) > 0;) stderrText.append(buffer, size_t(n));
  close(errorPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Several workers may reach way 13 at about the same time, yet one line is expected: the first
  // failure reports for the whole run.
  EXPECT_EQ(stderrText, "lua runtime error: bad way 13\n");
}

TEST_F(ProcessingTest, ANodeFunctionCoroutineIsResumedWithEachNode) {
  // The first resume passes the node as the function's argument n. Later ones deliver it as the
  // result of coroutine.yield(), which is why the loop assigns that to n.
  auto looping = makeProcessor(
      "node_function = coroutine.create(function(n)\n"
      "  while true do n:Layer('points', false) n:Attribute('id', n:Id()) n = coroutine.yield() end\n"
      "end)\n");
  for (uint64_t id : {1, 2, 3}) looping->processNode(id, LatpLon{0, 0}, {});
  std::set<std::string> seen;
  for (const auto &entry : placedObjects()) seen.insert(bundleText(*entry.first));
  EXPECT_EQ(seen, (std::set<std::string>{"id=1;", "id=2;", "id=3;"}));
  // A body that returns after its first node leaves nothing callable on the
  // coroutine's stack but the object pushed for the next node.
  auto once = makeProcessor("node_function = coroutine.create(function(n) end)\n");
  once->processNode(4, LatpLon{0, 0}, {});
  testing::internal::CaptureStderr();
  // The first node ended the coroutine without an error. The trouble shows only at the second,
  // which finds no function left to resume.
  EXPECT_THROW(once->processNode(5, LatpLon{0, 0}, {}), ScriptError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lua runtime error: attempt to call a userdata value\n");
}

// A Lua state runs on one thread at a time: a processor that began on one
// thread is not shown an object on another.
TEST_F(ProcessingTest, ObjectsAreShownOnTheThreadOfTheFirst) {
  if (!kHotInvariantsChecked) GTEST_SKIP() << "per-object checks are compiled out of Release builds";
  auto processor = makeProcessor("function node_function(n) end\n");
  // The first object ties the processor to this thread; construction alone is not what the test
  // relies on.
  processor->processNode(1, LatpLon{0, 0}, {});
  // While this object lives, a broken invariant throws, so the refusal can be caught and its
  // message compared.
  const ThrowOnBrokenInvariant throwing;
  bool refused = false;
  // The exception is caught inside the thread, since one that left the thread's function would end
  // the program. The join comes before refused is read, so the two threads do not race on it.
  std::thread([&] {
    refused = throwsWithMessage<InvariantViolation>(
        [&] {
          processor->processNode(2, LatpLon{0, 0}, {});
        },
        "a processor is shown its objects on one thread");
  }).join();
  EXPECT_TRUE(refused);
  // The refused call leaves the processor usable on its own thread.
  EXPECT_NO_THROW(processor->processNode(3, LatpLon{0, 0}, {}));
}
