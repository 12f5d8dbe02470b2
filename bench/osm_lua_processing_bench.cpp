// Objects per second through the script host: ways (roads and buildings)
// and multipolygon relations, each with a script of about ten method calls,
// on 1 and 8 threads. Every thread has its own processor, as every block
// task has; they share the stores, the tile index and the attribute store.
//
// Usage: osm_lua_processing_bench [OBJECTS_PER_THREAD]   (default 100000)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/coordinates.h"
#include "script/processor_factory.h"
#include "store/element_store.h"
#include "store/shape_object_store.h"
#include "store/tile_buckets.h"
#include "tests/support/layer_spec.h"

namespace {

using Clock = std::chrono::steady_clock;

// The config, the shape store and the tile buckets are all built with this one zoom, so they agree
// on it.
constexpr unsigned kBaseZoom = 14;
// A grid of nodes 0.001 degrees apart; way w runs along row w % kRows.
constexpr uint64_t kColumns = 1000, kRows = 1000;
constexpr uint64_t kWayNodes = 10;

// The tag lists in runObjects choose the branch: building tags stop at the first, relation tags at
// the second, and road tags match neither and fall through to the roads part. The layer names must
// be among those that Stores adds.
const char kScript[] = R"(
function way_function(w)
  if w:Holds('building') then
    w:Layer('areas', true)
    w:Attribute('kind', w:Find('building'))
    w:AttributeNumeric('height', 10)
    w:AttributeNumeric('area', w:Area())
    w:MinZoom(13)
    return
  end
  if w:Find('type') == 'multipolygon' then
    w:Layer('areas', true)
    w:Attribute('landuse', w:Find('landuse'))
    w:Attribute('name', w:Find('name'))
    w:AttributeNumeric('area', w:Area())
    w:MinZoom(12)
    return
  end
  local highway = w:Find('highway')
  w:Layer('roads', false)
  w:Attribute('class', highway)
  w:Attribute('name', w:Find('name'))
  w:AttributeBoolean('bridge', w:Holds('bridge'))
  w:AttributeNumeric('length', w:Length())
  w:ZOrder(3)
end
)";

// Ids start at 1 and run along a row before the next begins: column 3 of row 2 gives 2 * 1000 + 3
// + 1 = 2004. The column must stay below kColumns, or the id is that of a node in the next row.
NodeId nodeId(uint64_t column, uint64_t row) { return row * kColumns + column + 1; }

// Members are initialised in order of declaration, and shapes is built from elements, so elements
// has to stay above it.
struct Stores {
  ElementStore elements;
  Config config;
  LayerTable layers;
  ShapeObjectStore shapes{elements, kBaseZoom};
  TileBuckets buckets{kBaseZoom};
  AttributeStore attributes{8};
  std::string scriptPath;

  Stores() {
    config.basezoom = kBaseZoom;
    for (const char *name : {"roads", "areas"}) layers.addLayer(testLayer(name));
    std::vector<NodeRecord> nodes;
    // With the row outside and the column inside, the nodes are appended in ascending id order, 1
    // to 1000000.
    for (uint64_t row = 0; row < kRows; ++row)
      for (uint64_t column = 0; column < kColumns; ++column)
        nodes.emplace_back(nodeId(column, row), LatpLon{int32_t(row * 10000), int32_t(column * 10000)});
    elements.appendNodes(nodes);
    // Way r * 10 + k: a closed square of side 0.002 degrees at row r, column 10k.
    std::vector<WayRecord> ways;
    // Squares are two rows high and start four rows apart, so no two share a node. The last start
    // is row 996, whose far edge, 998, is still in the grid.
    for (uint64_t row = 0; row + 2 < kRows; row += 4) {
      for (uint64_t k = 0; k * 10 + 2 < kColumns; ++k) {
        const uint64_t c = k * 10;
        WayNodeIds ring{nodeId(c, row), nodeId(c, row + 2), nodeId(c + 2, row + 2), nodeId(c + 2, row), nodeId(c, row)};
        // The id is row * 1000 + k, which processRelation's input has to reproduce: row 8 with k =
        // 3 is way 8003, over columns 30 to 32.
        ways.emplace_back(row * 1000 + k, std::move(ring));
      }
    }
    elements.appendWays(ways);
    elements.orderNodesById(8);
    elements.orderWaysById(8);
    // The process id keeps concurrent runs apart, but within a process the path is the same each
    // time, so one Stores must be destroyed before the next is made.
    scriptPath = "/tmp/gravelkin_bench_" + std::to_string(getpid()) + ".lua";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before a factory is given its path.
    std::ofstream(scriptPath) << kScript;
  }
  ~Stores() { std::remove(scriptPath.c_str()); }
};

enum class Kind { roads, buildings, relations };

// One thread's objects, made before the clock starts.
void runObjects(const ProcessorFactory &factory, Kind kind, uint64_t count, uint64_t seed) {
  auto processor = factory.makeProcessor();
  std::vector<uint64_t> nodes(kWayNodes);
  const OsmTagList roadTags{{"highway", "residential"}, {"name", "Main Street"}, {"surface", "asphalt"}};
  const OsmTagList buildingTags{{"building", "yes"}, {"addr:housenumber", "12"}};
  const OsmTagList relationTags{{"type", "multipolygon"}, {"landuse", "forest"}, {"name", "Wood"}};
  std::vector<uint64_t> outer(1), inner;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t n = seed + i;
    // The column stays below 990, so a road's ten nodes fit in its row. For n = 100 the row is 700
    // and the column 1300 % 990 = 310, giving nodes 700311 to 700320.
    const uint64_t row = (n * 7) % kRows, column = (n * 13) % (kColumns - kWayNodes);
    switch (kind) {
      case Kind::roads:
        for (uint64_t k = 0; k < kWayNodes; ++k) nodes[k] = nodeId(column + k, row);
        processor->processWay(n, nodes, roadTags);
        break;
      case Kind::buildings:
        // From row 999 the far edge wraps to row 0, which keeps the ids within the grid at the
        // price of a very tall rectangle.
        nodes.assign({nodeId(column, row), nodeId(column, row + 1 < kRows ? row + 1 : 0),
                      nodeId(column + 1, row + 1 < kRows ? row + 1 : 0), nodeId(column + 1, row), nodeId(column, row)});
        processor->processWay(n, nodes, buildingTags);
        nodes.resize(kWayNodes);
        break;
      case Kind::relations:
        // Rounds down to a multiple of 4 to hit a row where Stores placed squares. For n = 300,
        // 1200 % 998 = 202 becomes 200, and 300 % 99 = 3, so the outer way is 200003.
        outer[0] = ((n * 4) % (kRows - 2) / 4 * 4) * 1000 + (n % 99);
        processor->processRelation(n, outer, inner, relationTags);
        break;
    }
  }
}

double objectsPerSecond(Kind kind, unsigned threads, uint64_t perThread) {
  Stores stores;
  const ProcessorFactory factory(stores.elements, stores.config, stores.layers, stores.scriptPath, stores.shapes,
                                 stores.buckets, stores.attributes);
  // The stores are filled before this point, but starting the threads and making each thread's
  // processor fall within the measured time.
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  // Each thread starts at t * perThread, so object ids do not overlap between threads. The factory
  // is captured by reference and outlives the workers because they are joined below.
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&factory, kind, perThread, t] { runObjects(factory, kind, perThread, t * perThread); });
  for (std::thread &worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return double(threads * perThread) / seconds;
}

// A block task makes and destroys one processor: state, libraries, script
// (parsed each time), class table, init_function and exit_function.
double processorsPerSecond(unsigned count) {
  Stores stores;
  const ProcessorFactory factory(stores.elements, stores.config, stores.layers, stores.scriptPath, stores.shapes,
                                 stores.buckets, stores.attributes);
  const Clock::time_point start = Clock::now();
  // The returned processor is a discarded temporary, destroyed before the next pass, so its
  // teardown is timed too.
  for (unsigned i = 0; i < count; ++i) factory.makeProcessor();
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t perThread = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::printf("objects per second through the script host (%llu objects per thread)\n",
              static_cast<unsigned long long>(perThread));
  const struct {
    const char *name;
    Kind kind;
  } kinds[] = {{"processWay, roads (10 nodes, line)", Kind::roads},
               {"processWay, buildings (closed, polygon)", Kind::buildings},
               {"processRelation (one outer way, polygon)", Kind::relations}};
  for (const auto &k : kinds) {
    for (unsigned threads : {1u, 8u}) {
      std::printf("  %-44s %u thread%s: %10.0f /s\n", k.name, threads, threads == 1 ? " " : "s",
                  objectsPerSecond(k.kind, threads, perThread));
      // Shows each result at once, even when output is piped, while the next case is still
      // running.
      std::fflush(stdout);
    }
  }
  std::printf("  processors made and destroyed, 1 thread: %10.0f /s\n", processorsPerSecond(2000));
  return 0;
}
