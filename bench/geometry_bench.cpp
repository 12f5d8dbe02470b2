// Clipping and encoding of a synthetic layer: 100,000 small polygons and
// 10,000 long lines over the area of one zoom-14 tile, written into the tile
// that holds that area at three zooms (simplified below zoom 14). Prints
// features per second; then the cost of a value lookup by scan and by hash
// index for small tables, which sets the value table's scan limit.

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "core/output_object.h"
#include "output/clipping.h"
#include "output/feature_tags.h"
#include "output/geometry_encoder.h"
#include "store/stored_geometry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kAreaZoom = 14;
constexpr std::size_t kPolygons = 100000;
constexpr std::size_t kLines = 10000;
constexpr std::size_t kLinePoints = 200;
const TileXY kAreaTile(8200, 5400);

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SyntheticLayer {
  std::deque<StoredMultiPolygon> polygons;
  std::deque<StoredLinestring> lines;
  std::vector<std::shared_ptr<AttributeBundle>> bundles;
  std::vector<OutputObjectHandle> objects;
};

std::shared_ptr<AttributeBundle> bundleFor(std::size_t k) {
  auto bundle = std::make_shared<AttributeBundle>();
  kv_with_minzoom name;
  name.key = "name";
  name.value.set_string_value("feature " + std::to_string(k % 2000));
  bundle->insert(name);
  kv_with_minzoom kind;
  kind.key = "kind";
  kind.value.set_string_value(k % 3 ? "building" : "park");
  bundle->insert(kind);
  kv_with_minzoom height;
  height.key = "height";
  height.value.set_float_value(float(k % 40));
  bundle->insert(height);
  return bundle;
}

SyntheticLayer makeLayer() {
  SyntheticLayer layer;
  const TileBounds area(kAreaTile, kAreaZoom);
  const double w = area.lonRight - area.lonLeft, h = area.latpTop - area.latpBottom;
  std::mt19937 random(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t k = 0; k < 4000; ++k) layer.bundles.push_back(bundleFor(k));

  for (std::size_t k = 0; k < kPolygons; ++k) {
    // An octagon about 1/400 of the tile across.
    const double cx = area.lonLeft + unit(random) * w, cy = area.latpBottom + unit(random) * h;
    const double r = w / 800.0 * (0.5 + unit(random));
    GeoPolygon polygon;
    for (int v = 0; v <= 8; ++v) {
      const double angle = -2.0 * M_PI * (v % 8) / 8.0;  // clockwise
      polygon.outer().push_back(GeoPoint(cx + r * std::cos(angle), cy + r * std::sin(angle)));
    }
    GeoMultiPolygon mp;
    mp.push_back(polygon);
    layer.polygons.push_back(toStoredMultiPolygon(mp));
    layer.objects.emplace_back(new OutputObject(OutputGeometryType::POLYGON, 0, k, &layer.polygons.back(),
                                                layer.bundles[k % layer.bundles.size()]));
  }
  for (std::size_t k = 0; k < kLines; ++k) {
    // A random walk that starts inside the area and wanders beyond it.
    GeoLine line;
    GeoPoint p(area.lonLeft + unit(random) * w, area.latpBottom + unit(random) * h);
    for (std::size_t i = 0; i < kLinePoints; ++i) {
      line.push_back(p);
      p = GeoPoint(p.x() + (unit(random) - 0.5) * w / 20, p.y() + (unit(random) - 0.5) * h / 20);
    }
    layer.lines.push_back(toStoredLinestring(line));
    layer.objects.emplace_back(new OutputObject(OutputGeometryType::LINESTRING, 0, kPolygons + k,
                                                &layer.lines.back(), layer.bundles[k % layer.bundles.size()]));
  }
  return layer;
}

void encodeAtZoom(const SyntheticLayer &layer, unsigned zoom) {
  const TileBounds area(kAreaTile, kAreaZoom);
  const GeoPoint centre((area.lonLeft + area.lonRight) / 2, (area.latpBottom + area.latpTop) / 2);
  const TileBounds bounds(tileOfPoint(centre.x(), centre.y(), zoom), zoom);
  const double tolerance = zoom < kAreaZoom ? bounds.pixelWidth : 0.0;

  vector_tile::Tile tile;
  vector_tile::Tile_Layer &out = *tile.add_layers();
  out.set_name("synthetic");
  out.set_version(2);
  TileKeyTable keys;
  TileValueTable values;
  const Clock::time_point start = Clock::now();
  for (const OutputObjectHandle &object : layer.objects) {
    const GeoShape shape = clipObjectGeometry(*object, bounds);
    vector_tile::Tile_Feature &feature = *out.add_features();
    GeometryCommandEncoder encoder(bounds, feature, tolerance);
    boost::apply_visitor(encoder, shape);
    if (feature.geometry_size() == 0) {
      out.mutable_features()->RemoveLast();
      continue;
    }
    appendFeatureTags(*object, keys, values, feature, uint8_t(zoom));
  }
  const double encodeSeconds = secondsSince(start);
  const std::string bytes = tile.SerializeAsString();
  std::printf("zoom %2u: %zu objects -> %d features, %zu values, %zu bytes: %.3f s, %.0f objects/s\n", zoom,
              layer.objects.size(), out.features_size(), values.size(), bytes.size(), encodeSeconds,
              double(layer.objects.size()) / encodeSeconds);
}

void valueLookupCosts() {
  for (std::size_t size : {4, 8, 16, 24, 32, 64}) {
    std::vector<vector_tile::Tile_Value> entries(size);
    for (std::size_t i = 0; i < size; ++i) entries[i].set_string_value("value number " + std::to_string(i));
    TileValueTable table;
    for (const auto &e : entries) table.append(e);
    constexpr int kRounds = 200000;
    std::size_t sum = 0;
    Clock::time_point start = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      const auto &probe = entries[std::size_t(r) % size];
      for (std::size_t i = 0; i < size; ++i) {
        if (tileValuesEqual(entries[i], probe)) {
          sum += i;
          break;
        }
      }
    }
    const double scan = secondsSince(start) / kRounds * 1e9;
    start = Clock::now();
    std::unordered_map<std::string, uint32_t> index;
    for (std::size_t i = 0; i < size; ++i) index.emplace(entries[i].string_value(), uint32_t(i));
    for (int r = 0; r < kRounds; ++r) sum += index.find(entries[std::size_t(r) % size].string_value())->second;
    const double hashed = secondsSince(start) / kRounds * 1e9;
    std::printf("value table of %2zu: scan %.1f ns, hash %.1f ns per lookup (%zu)\n", size, scan, hashed, sum % 10);
  }
}

}  // namespace

int main() {
  Clock::time_point start = Clock::now();
  const SyntheticLayer layer = makeLayer();
  std::printf("built %zu polygons and %zu lines of %zu points in %.2f s\n", kPolygons, kLines, kLinePoints,
              secondsSince(start));
  for (unsigned zoom : {10u, 12u, 14u}) encodeAtZoom(layer, zoom);
  valueLookupCosts();
  return 0;
}
