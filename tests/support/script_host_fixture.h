#pragma once
// Everything a script host needs, made small by the test: an element store
// filled with the nodes and ways a test names, a configuration with a few
// layers at base zoom 14, the OSM tile index, an empty shape store, an
// attribute store, and a script written into a temporary directory. Helpers
// read the outputs back from the tile index and values back from the
// script's globals.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/run_failure.h"
#include "core/verbose.h"
#include "script/osm_lua_processing.h"
#include "script/processor_factory.h"
#include "store/element_store.h"
#include "store/shape_object_store.h"
#include "store/tile_buckets.h"
#include "tests/support/layer_spec.h"
#include "tests/support/temp_dir.h"

// A node at (longitude, latitude-projected) in degrees.
struct TestNode {
  NodeId id;
  double lon;
  double latp;
};

class ScriptHostFixture : public testing::Test {
 protected:
  static constexpr unsigned kBaseZoom = 14;

  // The shape store's own base zoom only decides where shapes are listed for
  // the tile writer; a low one keeps large test shapes cheap.
  explicit ScriptHostFixture(unsigned shapeBaseZoom = kBaseZoom)
      : shapes(store, shapeBaseZoom), buckets(kBaseZoom), attributes(1) {
    config.basezoom = kBaseZoom;
    for (const char *name : {"roads", "areas", "points"}) layers.addLayer(testLayer(name));
    resetRunFailureForTesting();
    verboseOutput = false;
  }
  ~ScriptHostFixture() override {
    resetRunFailureForTesting();
    verboseOutput = false;
  }

  // Stores the nodes and ways and sorts both tables, as the reading passes
  // leave them for the relation pass.
  void storeElements(const std::vector<TestNode> &nodes,
                     const std::vector<std::pair<WayId, std::vector<NodeId>>> &ways = {}) {
    std::vector<NodeRecord> nodeBatch;
    for (const TestNode &node : nodes)
      nodeBatch.emplace_back(node.id,
                             LatpLon{int32_t(std::lround(node.latp * 1e7)), int32_t(std::lround(node.lon * 1e7))});
    std::vector<WayRecord> wayBatch;
    for (const auto &way : ways) wayBatch.emplace_back(way.first, WayNodeIds(way.second.begin(), way.second.end()));
    store.appendNodes(nodeBatch);
    store.appendWays(wayBatch);
    testing::internal::CaptureStdout();
    store.orderNodesById(1);
    store.orderWaysById(1);
    testing::internal::GetCapturedStdout();
  }

  std::string writeScript(const std::string &code) { return scriptPath = dir.write("process.lua", code); }

  std::unique_ptr<OsmLuaProcessing> makeProcessor(const std::string &code) {
    writeScript(code);
    return ProcessorFactory(store, config, layers, scriptPath, shapes, buckets, attributes).makeProcessor();
  }

  // The value of a Lua expression in the processor's state, as tostring()
  // gives it.
  static std::string luaValue(OsmLuaProcessing &processor, const std::string &expression) {
    lua_State *L = processor.luaState();
    const std::string code = "return tostring(" + expression + ")";
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + error;
    }
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
  }

  // Every distinct object in the tile index, with the tiles that list it.
  std::map<const OutputObject *, std::set<TileXY>> placedObjects() const {
    std::map<const OutputObject *, std::set<TileXY>> placed;
    for (const auto &[tile, list] : buckets.tileLists())
      for (const OutputObjectHandle &object : list) placed[object.get()].insert(tile);
    return placed;
  }

  std::size_t appendCount() const {
    std::size_t count = 0;
    for (const auto &entry : buckets.tileLists()) count += entry.second.size();
    return count;
  }

  // The tile at the base zoom of a point in degrees.
  static TileXY tileAt(double lon, double latp) { return tileOfPoint(lon, latp, kBaseZoom); }
  // The degrees of the south-west corner of a base-zoom tile, moved inward
  // by a fraction of the tile so that a point there lies inside it.
  static double tileLon(unsigned x, double fraction = 0.5) { return (x + fraction) * 360.0 / (1 << kBaseZoom) - 180.0; }
  static double tileLatp(unsigned y, double fraction = 0.5) {
    return 180.0 - (y + fraction) * 360.0 / (1 << kBaseZoom);
  }

  TempDir dir;
  std::string scriptPath;
  ElementStore store;
  Config config;
  LayerTable layers;
  ShapeObjectStore shapes;
  TileBuckets buckets;
  AttributeStore attributes;
};
