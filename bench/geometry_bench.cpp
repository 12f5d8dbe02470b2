// Clipping and encoding of a synthetic layer: 100,000 small polygons and
// 10,000 long lines over the area of one zoom-14 tile, written into the tile
// that holds that area at three zooms (simplified below zoom 14). Prints
// features per second; then the cost of a value lookup by scan and by hash
// index for small tables, which sets the value table's scan limit; then the
// rate of polygon repair and topology-preserving simplification; then, on
// random small polygons written into a zoom-14 tile, what the validity
// test and repair on the grid cost and how many written features hold a
// ring that decoders reject (no area, wrong sign) or are not valid; last,
// for families of valid random polygons (concave, with holes, over the
// tile edge, small, near-degenerate) clipped and written at tolerances of
// 0 to 4 pixels, how many written features are not valid.

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "core/grid_validity.h"
#include "core/output_object.h"
#include "core/polygon_repair.h"
#include "core/tile_grid.h"
#include "core/topology_simplify.h"
#include "output/clipping.h"
#include "output/feature_tags.h"
#include "output/geometry_encoder.h"
#include "store/stored_geometry.h"

namespace bg = boost::geometry;

namespace {

using Clock = std::chrono::steady_clock;

// The zoom that defines the test area and also the limit for simplification: encodeAtZoom uses a
// tolerance of one pixel below it and zero from it on.
constexpr unsigned kAreaZoom = 14;
constexpr std::size_t kPolygons = 100000;
constexpr std::size_t kLines = 10000;
constexpr std::size_t kLinePoints = 200;
const TileXY kAreaTile(8200, 5400);

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The objects are built from the addresses of elements in the two deques. A deque leaves its
// elements in place on push_back; a vector would move them when it grows and leave those addresses
// dangling.
struct SyntheticLayer {
  std::deque<StoredMultiPolygon> polygons;
  std::deque<StoredLinestring> lines;
  std::vector<std::shared_ptr<AttributeBundle>> bundles;
  std::vector<OutputObjectHandle> objects;
};

// Bundles repeat their values so that the value table has duplicates to find: 2000 names, two
// kinds and 40 heights give at most 2042 distinct values. Bundles 0 and 2000 share name and height
// but differ in kind, since 2000 % 3 is 2.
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

// Fills the layer with polygons first and lines after them, the order encodeAtZoom relies on to
// time each kind. The fixed seed gives the same layer on each run of one build, so timings can be
// compared.
SyntheticLayer makeLayer() {
  SyntheticLayer layer;
  const TileBounds area(kAreaTile, kAreaZoom);
  const double w = area.lonRight - area.lonLeft, h = area.latpTop - area.latpBottom;
  std::mt19937 random(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The 110,000 objects share these 4000 bundles, so each bundle serves 27 or 28 objects: 25
  // polygons and two or three lines.
  for (std::size_t k = 0; k < 4000; ++k) layer.bundles.push_back(bundleFor(k));

  for (std::size_t k = 0; k < kPolygons; ++k) {
    // An octagon about 1/400 of the tile across.
    const double cx = area.lonLeft + unit(random) * w, cy = area.latpBottom + unit(random) * h;
    // The radius runs from w/1600 to 3w/1600. Centres can fall close to the area's border, so some
    // octagons reach over it and give the clipping at zoom 14 work to do.
    const double r = w / 800.0 * (0.5 + unit(random));
    GeoPolygon polygon;
    // The ninth point closes the ring. v % 8 takes it back to angle 0, so it equals the first
    // point exactly; the cosine and sine of a full turn could differ from it by rounding.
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
      // A step is at most w/40 along x and h/40 along y. Over 199 steps the walk typically ends
      // about a fifth of the tile from its start on each axis, so many lines stay inside and some
      // leave. The point is stored before the step, which makes the start the first vertex.
      p = GeoPoint(p.x() + (unit(random) - 0.5) * w / 20, p.y() + (unit(random) - 0.5) * h / 20);
    }
    layer.lines.push_back(toStoredLinestring(line));
    layer.objects.emplace_back(new OutputObject(OutputGeometryType::LINESTRING, 0, kPolygons + k, &layer.lines.back(),
                                                layer.bundles[k % layer.bundles.size()]));
  }
  return layer;
}

// Writes the whole layer into one tile. At zoom 10 the area is a sixteenth of that tile across, so
// an octagon of about 10 pixels at zoom 14 shrinks to about 0.6 and may leave no geometry.
void encodeAtZoom(const SyntheticLayer &layer, unsigned zoom) {
  const TileBounds area(kAreaTile, kAreaZoom);
  const GeoPoint centre((area.lonLeft + area.lonRight) / 2, (area.latpBottom + area.latpTop) / 2);
  // The centre picks the tile because a corner lies on the border between tiles, where rounding
  // could choose a neighbour.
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
    // The layer already holds the features of earlier ranges, so the count of this range is a
    // difference.
    const int featuresBefore = out.features_size();
    const Clock::time_point start = Clock::now();
    for (std::size_t i = from; i < to; ++i) {
      const OutputObject &object = *layer.objects[i];
      const GeoShape shape = clipObjectGeometry(object, bounds);
      vector_tile::Tile_Feature &feature = *out.add_features();
      GeometryCommandEncoder encoder(bounds, feature, tolerance);
      boost::apply_visitor(encoder, shape);
      // The feature has to be added before the encoder can write into it, so one that ends up
      // without geometry is taken off again. The continue matters: the reference must not be used
      // after the removal, and tags of a dropped feature would put unneeded entries into the
      // tables.
      if (feature.geometry_size() == 0) {
        out.mutable_features()->RemoveLast();
        continue;
      }
      appendFeatureTags(object, keys, values, feature, uint8_t(zoom));
    }
    return std::make_pair(out.features_size() - featuresBefore, secondsSince(start));
  };
  // Both ranges share the key and value tables. The polygons go first and bear most of the cost of
  // filling them; the lines use the same bundles and can mostly find their values there.
  const auto polygons = encodeRange(0, kPolygons);
  const auto lines = encodeRange(kPolygons, layer.objects.size());
  const double seconds = polygons.second + lines.second;
  // Serialization happens after both timings and is not part of the rates. The size covers the
  // features with their tag numbers, but not the contents of keys and values, which are never
  // copied into the layer.
  const std::string bytes = tile.SerializeAsString();
  // The rates count written features, while the time also includes objects that were clipped or
  // encoded to nothing, so a zoom that drops many objects shows a lower rate.
  std::printf("zoom %2u (tolerance %s): %d features, %zu values, %zu bytes in %.3f s: %.0f features/s\n", zoom,
              tolerance > 0 ? "1 pixel" : "0", out.features_size(), values.size(), bytes.size(), seconds,
              double(out.features_size()) / seconds);
  std::printf("         polygons: %zu objects -> %d features in %.3f s: %.0f features/s\n", kPolygons, polygons.first,
              polygons.second, polygons.first / polygons.second);
  std::printf("         lines:    %zu objects -> %d features in %.3f s: %.0f features/s\n", kLines, lines.first,
              lines.second, lines.first / lines.second);
}

// Each probe is an entry of the table, so only hits are measured. The probes cycle through the
// positions, which makes a scan take (size + 1) / 2 comparisons on average: 8.5 for a table of 16.
void valueLookupCosts() {
  for (std::size_t size : {4, 8, 16, 24, 32, 64}) {
    std::vector<vector_tile::Tile_Value> entries(size);
    for (std::size_t i = 0; i < size; ++i) entries[i].set_string_value("value number " + std::to_string(i));
    TileValueTable table;
    for (const auto &e : entries) table.append(e);
    constexpr int kRounds = 200000;
    // Collects the positions found by both methods and is printed at the end, so the lookups have
    // a visible result and cannot be optimized away.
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
    // Building the index falls inside the timed part, but its at most 64 insertions are spread
    // over 200,000 lookups. The find result is used unchecked because the probes come from the
    // same entries.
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
  // The radius varies by two percent either way. Since the angle moves steadily in one direction,
  // the ring cannot cross itself however jagged it gets, so the untwisted rings are simple.
  std::uniform_real_distribution<double> wobble(0.98, 1.02);
  GeoRing ring;
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = -2.0 * M_PI * double(k) / double(n);
    const double r = wobble(random);
    ring.push_back(GeoPoint(r * std::cos(angle), r * std::sin(angle)));
  }
  // For 5000 points this swaps numbers 1250 and 2500, a quarter turn apart, which sends long edges
  // across the ring. It comes before the closing point is added, and index 0 is not touched for
  // four or more points, so the ring still closes properly.
  if (twisted) std::swap(ring[n / 4], ring[n / 2]);
  ring.push_back(ring.front());
  return ring;
}

// Times repair on 200 simple and 200 self-crossing rings, a million points in each group.
// Simplification is timed on the simple rings alone; for the twisted ones that interval is empty
// and not printed.
void repairAndSimplifyCosts() {
  std::mt19937 random(99);
  for (bool twisted : {false, true}) {
    constexpr std::size_t kRings = 200, kPoints = 5000;
    std::vector<GeoPolygon> polygons(kRings);
    for (GeoPolygon &p : polygons) p.outer() = wobblyRing(kPoints, twisted, random);
    Clock::time_point start = Clock::now();
    std::size_t parts = 0;
    for (const GeoPolygon &p : polygons) {
      // A fresh result for each ring makes out.size() the number of parts that this ring was
      // repaired into.
      GeoMultiPolygon out;
      repairPolygon(p, out, 1e-12);
      parts += out.size();
    }
    const double repairSeconds = secondsSince(start);
    start = Clock::now();
    std::size_t kept = 0;
    if (!twisted) {
      // The tolerance of 0.01 is a quarter of the band from 0.98 to 1.02 in which the radii vary,
      // so part of the wobble is larger than it. The points counted include those that close the
      // rings.
      for (const GeoPolygon &p : polygons) kept += simplifyPolygonKeepingTopology(p, 0.01).outer().size();
    }
    const double simplifySeconds = secondsSince(start);
    std::printf("%s rings of %zu points: repair %.0f rings/s (%zu parts)", twisted ? "self-crossing" : "simple",
                kPoints, kRings / repairSeconds, parts);
    if (!twisted) std::printf(", simplify %.0f rings/s (%zu points kept)", kRings / simplifySeconds, kept / kRings);
    std::printf("\n");
  }
}

// A random polygon of 3 to 12 vertices, 0.3 to 30 pixels across: star-shaped
// (valid; some with a square hole) or, one in five, a ring through random
// points (mostly self-crossing).
GeoPolygon randomSmallPolygon(const TileBounds &bounds, std::mt19937 &random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Turns pixels from the tile's top left corner, y down, into coordinates whose y grows upwards,
  // hence the subtraction from latpTop.
  auto pixel = [&](double px, double py) {
    return GeoPoint(bounds.lonLeft + px * bounds.pixelWidth, bounds.latpTop - py * bounds.pixelHeight);
  };
  const int n = 3 + int(unit(random) * 10);
  // Centres keep at least 100 pixels from the edges of the 4096-pixel tile and no vertex is more
  // than about 43 pixels away, so these polygons can go to the encoder without clipping.
  const double cx = 100 + unit(random) * 3800, cy = 100 + unit(random) * 3800;
  // The logarithm of the radius is uniform, so small sizes are as well covered as large ones: a
  // draw of 0 gives 0.3 pixels, 0.5 gives 3 and values near 1 approach 30.
  const double radius = std::exp(std::log(0.3) + unit(random) * std::log(100.0));
  const bool star = unit(random) < 0.8;
  GeoPolygon polygon;
  for (int k = 0; k < n; ++k) {
    // A vertex stays in the first half of its own sector, so the angles always increase and the
    // star cannot cross itself. Even with three vertices the gap stays below 1.5 times 120
    // degrees, so the centre lies inside.
    const double angle = 2 * M_PI * (k + 0.5 * unit(random)) / n;
    const double r = radius * (0.3 + 0.7 * unit(random));
    polygon.outer().push_back(star ? pixel(cx + r * std::cos(angle), cy + r * std::sin(angle))
                                   : pixel(cx + unit(random) * radius, cy + unit(random) * radius));
  }
  polygon.outer().push_back(polygon.outer().front());
  if (star && unit(random) < 0.3) {
    // The hole's corners lie at 0.2 of the radius and the star's vertices at 0.3 or more, but an
    // edge can pass closer: between two vertices at 0.3, 120 degrees apart, it comes to 0.15. The
    // caller therefore tests each polygon's validity.
    polygon.inners().resize(1);
    for (int k = 0; k <= 4; ++k) {
      const double angle = M_PI / 2 * (k % 4);
      polygon.inners()[0].push_back(pixel(cx + 0.2 * radius * std::cos(angle), cy + 0.2 * radius * std::sin(angle)));
    }
  }
  // Gives the exterior and the hole the opposite directions that Boost expects. It does not undo
  // self-crossings, so rings through random points stay invalid where they cross.
  bg::correct(polygon);
  return polygon;
}

// The rings of an encoded polygon feature, decoded as a decoder reads them.
using GridRing = std::vector<std::pair<int64_t, int64_t>>;
std::vector<GridRing> decodedRings(const vector_tile::Tile_Feature &feature) {
  std::vector<GridRing> rings;
  // The cursor runs on from one ring to the next, because the first point of a ring is also stored
  // as an offset from the last point before it.
  int64_t x = 0, y = 0;
  // Undoes the zigzag coding, in which odd numbers are negative: 0, 1, 2, 3 become 0, -1, 1, -2.
  // For 3, the shift gives 1 and the exclusive or with all ones makes it -2.
  auto delta = [](uint32_t z) { return int64_t(int32_t((z >> 1) ^ (0u - (z & 1)))); };
  for (int i = 0; i < feature.geometry_size();) {
    // The low three bits are the command and the rest its repeat count: 9 is one MoveTo, 26 is
    // three LineTo and 15 is ClosePath. A MoveTo must come first, since the other commands use the
    // last ring.
    const uint32_t command = feature.geometry(i++);
    if ((command & 7) == 7) {
      // ClosePath carries no coordinates and leaves the cursor on the last vertex. Repeating the
      // first point gives doubledArea and Boost the closed ring they need.
      rings.back().push_back(rings.back().front());
      continue;
    }
    for (uint32_t k = 0; k < command >> 3; ++k, i += 2) {
      x += delta(feature.geometry(i));
      y += delta(feature.geometry(i + 1));
      if ((command & 7) == 1) rings.emplace_back();
      rings.back().emplace_back(x, y);
    }
  }
  return rings;
}

// Twice the signed area, which keeps the sum in whole numbers. With y down, an exterior ring comes
// out positive: the square (0,0), (1,0), (1,1), (0,1) gives 2. The ring must repeat its first
// point, or its last edge is left out.
int64_t doubledArea(const GridRing &ring) {
  int64_t sum = 0;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    sum += ring[i - 1].first * ring[i].second - ring[i].first * ring[i - 1].second;
  }
  return sum;
}

// 1: a ring decoders reject (fewer than three distinct points, no area, or a
// first ring of negative area); 2: otherwise not valid; 0: valid.
int decodedProblem(const vector_tile::Tile_Feature &feature) {
  GeoMultiPolygon polygons;  // y flipped, so exterior rings run clockwise
  const std::vector<GridRing> rings = decodedRings(feature);
  // Needs a feature with geometry, which the callers check. A negative first ring has to be turned
  // away here because the loop adds negative rings as holes to the polygon before them.
  if (doubledArea(rings.front()) < 0) return 1;
  for (const GridRing &ring : rings) {
    const int64_t area = doubledArea(ring);
    // The area test alone covers collapsed rings and figures whose loops cancel out. It comes
    // before the sorting by sign, so a ring without area is never taken for a hole.
    if (area == 0 || std::set<std::pair<int64_t, int64_t>>(ring.begin(), ring.end()).size() < 3) return 1;
    GeoRing flipped;
    for (const auto &p : ring) flipped.push_back(GeoPoint(double(p.first), -double(p.second)));
    if (area > 0) {
      polygons.emplace_back();
      polygons.back().outer() = std::move(flipped);
    } else {
      polygons.back().inners().push_back(std::move(flipped));
    }
  }
  return bg::is_valid(polygons) ? 0 : 2;
}

// The cells of a multipolygon in the grid plane, rings as written.
TileMultiPolygon cellsOfGridPlane(const GeoMultiPolygon &multipolygon) {
  auto cells = [](const GeoRing &ring) {
    TileRing out;
    // Leaves out the closing point, as rings on the grid are stored open. Comparing i + 1 with the
    // size also keeps an empty ring from wrapping below zero.
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
      const TilePoint p{gridPlaneColumn(ring[i].x()), gridPlaneRow(ring[i].y())};
      // Neighbouring points can round to the same cell; keeping both would give an edge of no
      // length. The loop after this one does the same across the ring's start.
      if (out.empty() || out.back() != p) out.push_back(p);
    }
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out;
  };
  TileMultiPolygon result;
  // Rings the grid collapses are not written, so not tested either.
  for (const GeoPolygon &polygon : multipolygon) {
    TileRing exterior = cells(polygon.outer());
    // Skips the holes together with their exterior; otherwise they would be added to the polygon
    // before it.
    if (exterior.size() < 3) continue;
    result.push_back(TilePolygon{std::move(exterior), {}});
    for (const GeoRing &inner : polygon.inners()) {
      TileRing hole = cells(inner);
      if (hole.size() >= 3) result.back().holes.push_back(std::move(hole));
    }
  }
  return result;
}

void randomPolygonRates() {
  const TileBounds bounds(TileXY(8192, 6000), 14);
  constexpr std::size_t kCount = 20000;
  std::mt19937 random(7);
  std::vector<GeoMultiPolygon> polygons;
  std::vector<bool> valid;
  std::size_t validInputs = 0;
  for (std::size_t k = 0; k < kCount; ++k) {
    polygons.push_back(GeoMultiPolygon{randomSmallPolygon(bounds, random)});
    // Validity is settled once, outside the timings, and later serves to tell breaches that come
    // from bad input from those that arise in writing.
    valid.push_back(bg::is_valid(polygons.back()));
    validInputs += valid.back();
  }
  for (double tolerancePixels : {0.0, 0.5, 1.0}) {
    const double tolerance = tolerancePixels * bounds.pixelWidth;
    std::size_t written = 0, rejected = 0, invalid = 0, fromValid = 0;
    const Clock::time_point start = Clock::now();
    // The features are all kept, so decoding and checking can wait until the clock has been read.
    std::vector<vector_tile::Tile_Feature> features(kCount);
    for (std::size_t k = 0; k < kCount; ++k) {
      GeometryCommandEncoder encoder(bounds, features[k], tolerance);
      encoder.encodeMultiPolygon(polygons[k]);
    }
    const double encodeSeconds = secondsSince(start);
    // The valid inputs alone, as most map data is.
    const Clock::time_point validStart = Clock::now();
    for (std::size_t k = 0; k < kCount; ++k) {
      if (!valid[k]) continue;
      vector_tile::Tile_Feature feature;
      GeometryCommandEncoder encoder(bounds, feature, tolerance);
      encoder.encodeMultiPolygon(polygons[k]);
    }
    const double validSeconds = secondsSince(validStart);
    for (std::size_t k = 0; k < kCount; ++k) {
      // A polygon that collapsed leaves no rings, and decodedProblem reads the first one.
      if (features[k].geometry_size() == 0) continue;
      ++written;
      const int problem = decodedProblem(features[k]);
      rejected += problem == 1;
      invalid += problem == 2;
      fromValid += problem != 0 && valid[k];
    }
    // Rejected and otherwise invalid features are shares of those written; the last figure is a
    // share of the valid inputs, including those that left nothing to write.
    std::printf(
        "random polygons, tolerance %.1f px: %zu of %zu written in %.3f s (%.0f/s; the %zu valid ones alone "
        "%.0f/s); rejected rings in %.2f %%, otherwise invalid %.2f %%; valid inputs "
        "written invalid %.2f %%\n",
        tolerancePixels, written, kCount, encodeSeconds, kCount / encodeSeconds, validInputs,
        validInputs / validSeconds, 100.0 * rejected / written, 100.0 * invalid / written,
        100.0 * fromValid / validInputs);
  }

  // The steps before the validity test and repair, alone, and the test on
  // the grid integers after them: what the test costs on each feature.
  const double tolerance = 0.5;  // pixels, in the grid plane
  Clock::time_point start = Clock::now();
  std::vector<GeoMultiPolygon> simplified(kCount);
  for (std::size_t k = 0; k < kCount; ++k) {
    // Snapping can return several polygons for one input. Those that simplify to nothing are left
    // out, and the rest are gathered under the input's index so that they still match valid[k].
    for (const GeoPolygon &polygon : snapToGridPlane(bounds, polygons[k])) {
      GeoPolygon s = simplifyPolygonKeepingTopology(polygon, tolerance);
      if (!s.outer().empty()) addPolygonMerging(simplified[k], s);
    }
  }
  const double snapSeconds = secondsSince(start);
  std::vector<TileMultiPolygon> onGrid(kCount);
  // Converted between the two timings, so neither the snapping nor the validity test is charged
  // for it.
  for (std::size_t k = 0; k < kCount; ++k) onGrid[k] = cellsOfGridPlane(simplified[k]);
  start = Clock::now();
  std::size_t needRepair = 0, validNeedRepair = 0;
  for (std::size_t k = 0; k < kCount; ++k) {
    const bool invalid = !isValidOnGrid(onGrid[k]);
    needRepair += invalid;
    validNeedRepair += invalid && valid[k];
  }
  const double checkSeconds = secondsSince(start);
  std::printf(
      "snap and simplify at 0.5 px: %.3f s (%.0f polygons/s); grid validity test after it %.3f s; "
      "%zu features need the repair, %zu of them from the %zu valid inputs (%.2f %%)\n",
      snapSeconds, kCount / snapSeconds, checkSeconds, needRepair, validNeedRepair, validInputs,
      100.0 * validNeedRepair / validInputs);
}

// Families of valid random polygons, in pixels of a zoom-14 tile (y down),
// clipped and written as the tile writer does; a breach is a written
// feature that decoders reject or that is not a valid multipolygon.
enum class Family { concave, withHoles, overTileEdge, small, nearDegenerate };
const char *familyName(Family f) {
  switch (f) {
    case Family::concave: return "concave";
    case Family::withHoles: return "with holes";
    case Family::overTileEdge: return "over the tile edge";
    case Family::small: return "small (0.3-30 px)";
    case Family::nearDegenerate: return "near-degenerate";
  }
  return "";
}

// A star-shaped ring around (cx, cy) in pixels, squashed to squash of its
// height across the direction turn, as a clockwise ring in degrees.
GeoRing starRing(const TileBounds &bounds, double cx, double cy, double radius, int n, double squash, double turn,
                 std::mt19937 &random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  GeoRing ring;
  for (int k = 0; k < n; ++k) {
    // As in randomSmallPolygon the angles increase, here with up to 0.6 of a sector of jitter, so
    // a ring of four or more vertices runs once around its centre.
    const double angle = 2 * M_PI * (k + 0.6 * unit(random)) / n;
    const double r = radius * (0.3 + 0.7 * unit(random));
    // The squash applies before the turn, so the flat direction rotates with the ring. A radius of
    // 50 with a squash of 0.002 leaves at most 0.1 pixels on either side of the axis.
    const double u = r * std::cos(angle), v = squash * r * std::sin(angle);
    const double px = cx + u * std::cos(turn) - v * std::sin(turn), py = cy + u * std::sin(turn) + v * std::cos(turn);
    ring.push_back(GeoPoint(bounds.lonLeft + px * bounds.pixelWidth, bounds.latpTop - py * bounds.pixelHeight));
  }
  ring.push_back(ring.front());
  return ring;
}

GeoPolygon familyPolygon(Family family, const TileBounds &bounds, std::mt19937 &random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Centres from 300 to 3800 and radii of at most 200 keep these shapes inside the tile. The
  // over-the-edge family sets its own position instead.
  const double cx = 300 + unit(random) * 3500, cy = 300 + unit(random) * 3500;
  GeoPolygon polygon;
  switch (family) {
    case Family::concave:
      polygon.outer() = starRing(bounds, cx, cy, 5 + unit(random) * 195, 6 + int(unit(random) * 35), 1, 0, random);
      break;
    case Family::withHoles: {
      const double radius = 20 + unit(random) * 180;
      polygon.outer() = starRing(bounds, cx, cy, radius, 8 + int(unit(random) * 23), 1, 0, random);
      // One to three holes, each centred within 0.15 of the radius per axis and up to 0.12 in
      // size. They can overlap one another or cut the exterior; familyBreachRates discards such
      // polygons.
      for (int h = 1 + int(unit(random) * 3); h > 0; --h) {
        GeoRing hole = starRing(bounds, cx + (unit(random) - 0.5) * 0.3 * radius,
                                cy + (unit(random) - 0.5) * 0.3 * radius, radius * (0.02 + 0.1 * unit(random)),
                                3 + int(unit(random) * 8), 1, 0, random);
        polygon.inners().push_back(std::move(hole));
      }
      break;
    }
    case Family::overTileEdge: {
      const double radius = 5 + unit(random) * 100, along = unit(random) * 4096;
      // Places the centre within half a radius of the edge at 0 or 4096, on either side of it. For
      // a radius of 100 that is -50 to 50 at the near edge.
      const double across = (unit(random) < 0.5 ? 0.0 : 4096.0) + (unit(random) - 0.5) * radius;
      const bool vertical = unit(random) < 0.5;
      polygon.outer() = starRing(bounds, vertical ? across : along, vertical ? along : across, radius,
                                 6 + int(unit(random) * 20), 1, 0, random);
      break;
    }
    case Family::small:
      polygon.outer() = starRing(bounds, cx, cy, std::exp(std::log(0.3) + unit(random) * std::log(100.0)),
                                 3 + int(unit(random) * 10), 1, 0, random);
      break;
    case Family::nearDegenerate:
      polygon.outer() = starRing(bounds, cx, cy, 2 + unit(random) * 48, 5 + int(unit(random) * 16),
                                 0.002 + 0.05 * unit(random), unit(random) * M_PI, random);
      break;
  }
  bg::correct(polygon);
  return polygon;
}

void familyBreachRates() {
  const TileBounds bounds(TileXY(8192, 6000), 14);
  constexpr std::size_t kCases = 20000;
  for (Family family :
       {Family::concave, Family::withHoles, Family::overTileEdge, Family::small, Family::nearDegenerate}) {
    // A seed for each family keeps its shapes the same when another family's generator changes.
    std::mt19937 random(11 + int(family));
    std::vector<GeoMultiPolygon> clipped;
    while (clipped.size() < kCases) {
      const GeoMultiPolygon input{familyPolygon(family, bounds, random)};
      // Draws until there are 20,000 valid inputs. Validity is tested before clipping, so whatever
      // clipping does to a shape counts against the writer, and a shape clipped to nothing still
      // counts as a case.
      if (bg::is_valid(input)) clipped.push_back(clipMultiPolygon(input, bounds));
    }
    std::printf("%-20s per 100,000 valid cases, breaches at", familyName(family));
    for (double tolerancePixels : {0.0, 0.5, 1.0, 2.0, 4.0}) {
      std::size_t breaches = 0;
      // The time printed covers decoding and checking as well as encoding.
      const Clock::time_point start = Clock::now();
      for (const GeoMultiPolygon &shape : clipped) {
        vector_tile::Tile_Feature feature;
        GeometryCommandEncoder encoder(bounds, feature, tolerancePixels * bounds.pixelWidth);
        encoder.encodeMultiPolygon(shape);
        if (feature.geometry_size() > 0 && decodedProblem(feature) != 0) ++breaches;
      }
      // Scaled to 100,000 cases from 20,000, so a single breach shows as 5.
      std::printf(" %.1f px: %.0f (%.0f ms);", tolerancePixels, 100000.0 * breaches / kCases,
                  1000 * secondsSince(start));
    }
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
  randomPolygonRates();
  familyBreachRates();
  return 0;
}
