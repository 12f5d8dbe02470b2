// Spatial query rates against the Natural Earth 1:110m countries layer: the
// shape store's queryLayer with the index alone and with the exact
// intersection test the script's queries make, on 1 and 8 threads, and the
// whole script call FindIntersecting once per way (against an empty
// way_function, which gives the cost of the call itself).
//
// Usage: shape_query_bench [SHARED_DATA_DIR]   (default ../shared/data)
// Skipped when the countries shapefile is absent. Query geometries are short
// lines (5 points over about 1 km) at pseudo-random places between latitudes
// -60 and 75, the same on every run.

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/coordinates.h"
#include "readers/shapefile_reader.h"
#include "script/osm_lua_processing.h"
#include "store/element_store.h"
#include "store/shape_object_store.h"
#include "store/stored_geometry.h"
#include "tests/support/layer_spec.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueries = 20000;
constexpr std::size_t kPointsPerLine = 5;
// Base zoom of the store: placement only, queries do not depend on it; low
// so that Russia's envelope is not millions of tile lists.
constexpr unsigned kBaseZoom = 6;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<GeoLine> queryLines() {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> lon(-180, 179.9), lat(-60, 75);
  std::vector<GeoLine> lines(kQueries);
  for (GeoLine &line : lines) {
    const double x = lon(random), y = projectLatitude(lat(random));
    for (std::size_t k = 0; k < kPointsPerLine; ++k) line.push_back(GeoPoint(x + 0.002 * k, y + 0.001 * (k % 2)));
  }
  return lines;
}

// What a query for a line does: index candidates by envelope, then the exact
// test on each.
std::size_t queryAll(const ShapeObjectStore &shapes, const std::vector<GeoLine> &lines, std::size_t first,
                     std::size_t step, bool exact, unsigned rounds) {
  std::size_t hits = 0;
  for (std::size_t n = first; n < lines.size() * rounds; n += step) {
    const std::size_t i = n % lines.size();
    const GeoLine &line = lines[i];
    const GeoBox box = bg::return_envelope<GeoBox>(line);
    const auto candidates = [&box](const ShapeRtree &index) {
      std::vector<ShapeIndexEntry> found;
      index.query(bgi::intersects(box), std::back_inserter(found));
      return found;
    };
    const auto test = [&line, exact](const OutputObject &object) {
      return !exact || !bg::disjoint(line, *static_cast<const StoredMultiPolygon *>(object.geometry));
    };
    hits += shapes.queryLayer("countries", false, candidates, test).size();
  }
  return hits;
}

void reportRate(const char *what, unsigned threads, std::size_t queries, double seconds, std::size_t hits) {
  std::printf("%-44s %u thread%s  %10.0f queries/s  (%zu hits)\n", what, threads, threads == 1 ? " " : "s",
              double(queries) / seconds, hits);
}

void benchQueryLayer(const ShapeObjectStore &shapes, const std::vector<GeoLine> &lines, bool exact) {
  // Enough rounds over the lines that starting the threads does not count.
  const unsigned rounds = exact ? 20 : 200;
  for (const unsigned threads : {1u, 8u}) {
    std::vector<std::size_t> hits(threads, 0);
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { hits[t] = queryAll(shapes, lines, t, threads, exact, rounds); });
    for (std::thread &thread : pool) thread.join();
    const double seconds = secondsSince(start);
    std::size_t total = 0;
    for (const std::size_t h : hits) total += h;
    reportRate(exact ? "queryLayer, index and exact test" : "queryLayer, index only", threads, lines.size() * rounds,
               seconds, total);
  }
}

// Each query line becomes a way of the element store.
void storeWays(ElementStore &elements, const std::vector<GeoLine> &lines, std::vector<std::vector<NodeId>> &ways) {
  std::vector<NodeRecord> nodes;
  NodeId next = 1;
  for (const GeoLine &line : lines) {
    std::vector<NodeId> ids;
    for (const GeoPoint &point : line) {
      nodes.emplace_back(next, LatpLon{int32_t(point.y() * 1e7), int32_t(point.x() * 1e7)});
      ids.push_back(next++);
    }
    ways.push_back(std::move(ids));
  }
  elements.appendNodes(nodes);
  elements.orderNodesById(1);
}

double scriptRate(ElementStore &elements, Config &config, LayerTable &layers, ShapeObjectStore &shapes,
                  AttributeStore &attributes, const std::string &scriptPath,
                  const std::vector<std::vector<NodeId>> &ways) {
  TileBuckets buckets(kBaseZoom);
  OsmLuaProcessing processor(elements, config, layers, scriptPath, shapes, buckets, attributes);
  const OsmTagList tags{{"highway", "residential"}};
  const auto start = Clock::now();
  for (std::size_t i = 0; i < ways.size(); ++i) processor.processWay(i + 1, ways[i], tags);
  return double(ways.size()) / secondsSince(start);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string shared = argc > 1 ? argv[1] : "../shared/data";
  const std::string source = shared + "/shp/naturalearth110m/110m-admin-0-countries.shp";
  if (!boost::filesystem::exists(source)) {
    std::cout << "skipped: " << source << " is absent\n";
    return 0;
  }
  const boost::filesystem::path scratch =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("shape-query-bench-%%%%%%");
  boost::filesystem::create_directories(scratch);
  const std::string emptyScript = (scratch / "empty.lua").string();
  const std::string queryScript = (scratch / "query.lua").string();
  std::FILE *file = std::fopen(emptyScript.c_str(), "w");
  std::fputs("function way_function(way) end\n", file);
  std::fclose(file);
  file = std::fopen(queryScript.c_str(), "w");
  std::fputs("found = 0\nfunction way_function(way) found = found + #way:FindIntersecting('countries') end\n", file);
  std::fclose(file);

  {
    ElementStore elements;
    Config config;
    config.basezoom = kBaseZoom;
    LayerTable layers;
    LayerSpec countries = testLayer("countries", 0, 6);
    countries.source = source;
    countries.hasIndex = true;
    countries.index_column = "NAME";
    layers.addLayer(std::move(countries));
    config.layerTable = layers;
    ShapeObjectStore shapes(elements, kBaseZoom);
    shapes.addLayerRtree("countries");
    AttributeStore attributes(1);
    {
      TileBuckets buckets(kBaseZoom);
      OsmLuaProcessing loader(elements, config, layers, emptyScript, shapes, buckets, attributes);
      const auto start = Clock::now();
      loadShapefileLayer(GeoBox(GeoPoint(-180, -180), GeoPoint(180, 180)), layers, 0, shapes, loader, attributes);
      std::printf("loaded %zu countries in %.3f s\n", shapes.objects().size(), secondsSince(start));
    }

    const std::vector<GeoLine> lines = queryLines();
    benchQueryLayer(shapes, lines, false);
    benchQueryLayer(shapes, lines, true);

    std::vector<std::vector<NodeId>> ways;
    storeWays(elements, lines, ways);
    const double baseline = scriptRate(elements, config, layers, shapes, attributes, emptyScript, ways);
    const double querying = scriptRate(elements, config, layers, shapes, attributes, queryScript, ways);
    std::printf("%-44s 1 thread   %10.0f ways/s\n", "processWay, empty way_function", baseline);
    std::printf("%-44s 1 thread   %10.0f ways/s  (%.2f us per FindIntersecting)\n",
                "processWay, way_function with FindIntersecting", querying, 1e6 / querying - 1e6 / baseline);
  }
  boost::filesystem::remove_all(scratch);
  return 0;
}
