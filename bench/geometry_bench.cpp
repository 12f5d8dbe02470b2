// Clipping and encoding of a synthetic layer: 100,000 small polygons and
// 10,000 long lines over the area of one zoom-14 tile, written into the tile
// that holds that area at three zooms (simplified below zoom 14). Prints
// features per second; then the cost of a value lookup by scan and by hash
// index for small tables, which sets the value table's scan limit; then the
// rate of polygon repair and topology-preserving simplification.

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "core/polygon_repair.h"
#include "core/topology_simplify.h"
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
  // Polygons come first in the list, then lines; each kind is timed apart.
  auto encodeRange = [&](std::size_t from, std::size_t to) {
    const int featuresBefore = out.features_size();
    const Clock::time_point start = Clock::now();
    for (std::size_t i = from; i < to; ++i) {
      const OutputObject &object = *layer.objects[i];
      const GeoShape shape = clipObjectGeometry(object, bounds);
      vector_tile::Tile_Feature &feature = *out.add_features();
      GeometryCommandEncoder encoder(bounds, feature, tolerance);
      boost::apply_visitor(encoder, shape);
      if (feature.geometry_size() == 0) {
        out.mutable_features()->RemoveLast();
        continue;
      }
      appendFeatureTags(object, keys, values, feature, uint8_t(zoom));
    }
    return std::make_pair(out.features_size() - featuresBefore, secondsSince(start));
  };
  const auto polygons = encodeRange(0, kPolygons);
  const auto lines = encodeRange(kPolygons, layer.objects.size());
  const double seconds = polygons.second + lines.second;
  const std::string bytes = tile.SerializeAsString();
  std::printf("zoom %2u (tolerance %s): %d features, %zu values, %zu bytes in %.3f s: %.0f features/s\n", zoom,
              tolerance > 0 ? "1 pixel" : "0", out.features_size(), values.size(), bytes.size(), seconds,
              double(out.features_size()) / seconds);
  std::printf("         polygons: %zu objects -> %d features in %.3f s: %.0f features/s\n", kPolygons, polygons.first,
              polygons.second, polygons.first / polygons.second);
  std::printf("         lines:    %zu objects -> %d features in %.3f s: %.0f features/s\n", kLines, lines.first,
              lines.second, lines.first / lines.second);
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

// A wobbly ring of n points around a circle, clockwise; with a twist, two
// of its points are swapped so that the ring crosses itself.
GeoRing wobblyRing(std::size_t n, bool twisted, std::mt19937 &random) {
  std::uniform_real_distribution<double> wobble(0.98, 1.02);
  GeoRing ring;
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = -2.0 * M_PI * double(k) / double(n);
    const double r = wobble(random);
    ring.push_back(GeoPoint(r * std::cos(angle), r * std::sin(angle)));
  }
  if (twisted) std::swap(ring[n / 4], ring[n / 2]);
  ring.push_back(ring.front());
  return ring;
}

void repairAndSimplifyCosts() {
  std::mt19937 random(99);
  for (bool twisted : {false, true}) {
    constexpr std::size_t kRings = 200, kPoints = 5000;
    std::vector<GeoPolygon> polygons(kRings);
    for (GeoPolygon &p : polygons) p.outer() = wobblyRing(kPoints, twisted, random);
    Clock::time_point start = Clock::now();
    std::size_t parts = 0;
    for (const GeoPolygon &p : polygons) {
      GeoMultiPolygon out;
      repairPolygon(p, out, 1e-12);
      parts += out.size();
    }
    const double repairSeconds = secondsSince(start);
    start = Clock::now();
    std::size_t kept = 0;
    if (!twisted) {
      for (const GeoPolygon &p : polygons) kept += simplifyPolygonKeepingTopology(p, 0.01).outer().size();
    }
    const double simplifySeconds = secondsSince(start);
    std::printf("%s rings of %zu points: repair %.0f rings/s (%zu parts)", twisted ? "self-crossing" : "simple",
                kPoints, kRings / repairSeconds, parts);
    if (!twisted) std::printf(", simplify %.0f rings/s (%zu points kept)", kRings / simplifySeconds, kept / kRings);
    std::printf("\n");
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
  repairAndSimplifyCosts();
  return 0;
}
