// One tile from its object list into both output forms, decoded back.
#include "output/tile_assembly.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/filesystem.hpp>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <utility>

#include "core/compression.h"
#include "core/verbose.h"
#include "output/geometry_encoder.h"
#include "output/shared_data.h"
#include "output/work_sharing.h"
#include "store/geometry_pool.h"
#include "store/tile_enumeration.h"
#include "tests/support/layer_spec.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vtcheck.h"

namespace {

// Column 8 of the 16 at zoom 4 starts at longitude 0 and is 22.5 degrees wide; row 5, counted from
// the north, lies above the equator.
const TileXY kTile(8, 5);
constexpr uint32_t kZoom = 4;
const TileBounds kBounds(kTile, kZoom);

// Fractions outside 0 to 1 give points outside the tile, which the clipping tests rely on.
// Latitude is in projected degrees, so fy is linear, and it grows northwards while tile grid rows
// grow downwards.
GeoPoint at(double fx, double fy) {
  return GeoPoint(kBounds.lonLeft + fx * (kBounds.lonRight - kBounds.lonLeft),
                  kBounds.latpBottom + fy * (kBounds.latpTop - kBounds.latpBottom));
}

// The ring runs from the south-west corner north, east and south, which is clockwise, and repeats
// its first point to close. A side s of 0.2 is 819.2 cells of the 4096 grid.
GeoMultiPolygon squareAt(double fx, double fy, double s) {
  GeoPolygon p;
  p.outer() = {at(fx, fy), at(fx, fy + s), at(fx + s, fy + s), at(fx + s, fy), at(fx, fy)};
  return GeoMultiPolygon{p};
}

// Each call allocates a new bundle, so a test that wants several objects to share one attribute
// set must hand them the same pointer.
std::shared_ptr<AttributeBundle> bundle(std::initializer_list<std::pair<std::string, std::string>> entries) {
  auto b = std::make_shared<AttributeBundle>();
  for (const auto &[key, text] : entries) {
    kv_with_minzoom kv;
    kv.key = key;
    kv.value.set_string_value(text);
    b->insert(kv);
  }
  return b;
}

// A run's configuration, layer table and objects, with the geometries kept
// in a pool as the reader keeps them.
struct TileFixture {
  // Members are destroyed in reverse order: shared goes before the config and layer table it was
  // built from, the objects go before the pool that holds their geometries, and the directory goes
  // last, after the output database in it has been closed.
  TempDir dir;
  Config config;
  LayerTable layers;
  GeometryPool pool;
  TileObjectList objects;
  std::unique_ptr<SharedData> shared;

  TileFixture() {
    // Files stay uncompressed by default because decodedFile() parses their bytes directly, and
    // ids are written so that tests can tell features apart.
    config.compressTiles = false;
    config.include_ids = true;
  }
  // Returns the layer's index, which tests use both in layers.specs and as the layer of an object.
  // A writeTo name puts the layer's objects into that other layer's output.
  uint32_t addLayer(const std::string &name, uint32_t minzoom = 0, uint32_t maxzoom = 14,
                    const std::string &writeTo = "") {
    return layers.addLayer(testLayer(name, minzoom, maxzoom), writeTo);
  }
  // The object is allocated on its own, so the returned reference lets a test set z_order or
  // minimumZoom after the object is in the list. Such changes must come before emit(), which sorts
  // by them.
  OutputObject &add(OutputGeometryType type, const void *geometry, uint32_t layer, uint64_t id,
                    std::shared_ptr<AttributeBundle> attributes) {
    // The layer index is narrowed to eight bits, so a fixture can address layers 0 to 255.
    auto *o = new OutputObject(type, uint8_t(layer), id, geometry, std::move(attributes));
    objects.push_back(OutputObjectHandle(o));
    return *o;
  }
  OutputObject &addPoint(uint32_t layer, uint64_t id, double fx, double fy,
                         std::shared_ptr<AttributeBundle> attributes = bundle({})) {
    const GeoPoint p = at(fx, fy);
    // Stored points are in units of 1e-7 degree, unlike polygons and lines, which keep plain
    // degrees. The middle of the tile, longitude 11.25, is stored as 112500000.
    return add(OutputGeometryType::POINT, pool.addPoint(GeoPoint(p.x() * 1e7, p.y() * 1e7)), layer, id, attributes);
  }
  OutputObject &addPolygon(uint32_t layer, uint64_t id, const GeoMultiPolygon &mp,
                           std::shared_ptr<AttributeBundle> attributes = bundle({})) {
    return add(OutputGeometryType::POLYGON, pool.addMultipolygon(mp), layer, id, attributes);
  }
  OutputObject &addLine(uint32_t layer, uint64_t id, const GeoLine &line,
                        std::shared_ptr<AttributeBundle> attributes = bundle({})) {
    return add(OutputGeometryType::LINESTRING, pool.addLinestring(line), layer, id, attributes);
  }
  // Each call replaces the former SharedData, so references from an earlier call dangle
  // afterwards. Config and layers should be set up before the call, since the new object is built
  // from them.
  SharedData &share(bool toMbtiles = false) {
    shared = std::make_unique<SharedData>(config, layers);
    shared->toMbtiles = toMbtiles;
    shared->outputTarget = toMbtiles ? dir.file("out.mbtiles") : dir.file("out");
    // The database has to be open before a test can put a stored tile into it or emit to it.
    if (toMbtiles) shared->tileDb.openOutputDatabase(shared->outputTarget);
    return *shared;
  }
  // Sorted as the tile index hands lists over.
  bool emit(SharedData &s) {
    // Sorting waits until here so that z-orders set through the references from add() count.
    std::sort(objects.begin(), objects.end(),
              [](const OutputObjectHandle &a, const OutputObjectHandle &b) { return tileObjectLess()(a, b); });
    return emitTile(s, objects, kTile, kZoom);
  }
  std::string tilePath() const { return dir.file("out/4/8/5.pbf"); }
  // Works for uncompressed output. A parse failure is recorded with EXPECT rather than ASSERT, as
  // ASSERT can't be used in a function that returns a value.
  vector_tile::Tile decodedFile() const {
    vector_tile::Tile tile;
    EXPECT_TRUE(tile.ParseFromString(readFile(tilePath())));
    return tile;
  }
};

std::vector<std::string> layerNames(const vector_tile::Tile &tile) {
  std::vector<std::string> names;
  for (const auto &layer : tile.layers()) names.push_back(layer.name());
  return names;
}

// A feature written without an id shows up here as 0, the protobuf default.
std::vector<uint64_t> featureIds(const vector_tile::Tile_Layer &layer) {
  std::vector<uint64_t> ids;
  for (const auto &feature : layer.features()) ids.push_back(feature.id());
  return ids;
}

}  // namespace

TEST(EmitTile, LayersFollowTheOutputGroupsAndEmptyOnesGo) {
  TileFixture f;
  const uint32_t roads = f.addLayer("roads");
  // The objects of minor are written into roads, after roads' own, so the tile gets two layers
  // from the three that are active at zoom 4.
  const uint32_t minor = f.addLayer("minor", 0, 14, "roads");
  const uint32_t water = f.addLayer("water");
  f.addLayer("late", 10, 14);  // not at this zoom
  f.config.mvt_version = 3;
  f.addPoint(water, 7, 0.5, 0.5, bundle({{"kind", "lake"}}));
  f.addPoint(minor, 5, 0.25, 0.25, bundle({{"kind", "path"}}));
  // Lists order by z-order before attribute sets (whose order is by address).
  f.addPoint(roads, 9, 0.75, 0.75, bundle({{"kind", "main"}, {"name", "A1"}})).z_order = 1;
  // Added after object 9 but with a lower z-order, this one is written first. It lies 409.6 cells
  // from the left edge and 0.1 of the height, again 409.6 cells, from the top, so both geometry
  // parameters checked below come from cell 409.
  f.addPoint(roads, 2, 0.1, 0.9, bundle({{"kind", "main"}}));
  ASSERT_TRUE(f.emit(f.share()));

  const vector_tile::Tile tile = f.decodedFile();
  ASSERT_EQ(layerNames(tile), (std::vector<std::string>{"roads", "water"}));
  const auto &layer = tile.layers(0);
  EXPECT_EQ(layer.version(), 3u);
  EXPECT_EQ(layer.extent(), 4096u);
  EXPECT_EQ(featureIds(layer), (std::vector<uint64_t>{2, 9, 5}));  // roads' objects by id, then minor's
  EXPECT_EQ(std::vector<std::string>(layer.keys().begin(), layer.keys().end()),
            (std::vector<std::string>{"kind", "name"}));
  // Values are shared between features: "main" is stored once for objects 2 and 9, which leaves
  // "main", "A1" and "path".
  ASSERT_EQ(layer.values_size(), 3);
  EXPECT_EQ(layer.values(2).string_value(), "path");
  // Tags are pairs of key index and value index, so 0, 2 reads as kind = path.
  EXPECT_EQ(std::vector<uint32_t>(layer.features(2).tags().begin(), layer.features(2).tags().end()),
            (std::vector<uint32_t>{0, 2}));
  // A point writes its stored position: MoveTo and the absolute grid cell.
  EXPECT_EQ(std::vector<uint32_t>(layer.features(0).geometry().begin(), layer.features(0).geometry().end()),
            (std::vector<uint32_t>{9, zigzagEncode(409), zigzagEncode(409)}));
  EXPECT_EQ(layer.features(0).type(), vector_tile::Tile_GeomType_POINT);
}

TEST(EmitTile, EmptyTileIsStillWrittenAndIdsAreOptional) {
  TileFixture f;
  f.config.include_ids = false;
  const uint32_t a = f.addLayer("a");
  ASSERT_TRUE(f.emit(f.share()));
  EXPECT_EQ(f.decodedFile().layers_size(), 0);
  // Zero bytes also parse as a tile without layers, so the check above can't show by itself that a
  // file was written; this one does.
  EXPECT_TRUE(boost::filesystem::is_regular_file(f.tilePath()));

  f.addPoint(a, 42, 0.5, 0.5);
  // The second emit goes to the same path and overwrites the empty tile.
  ASSERT_TRUE(f.emit(f.share()));
  EXPECT_FALSE(f.decodedFile().layers(0).features(0).has_id());
}

// The layers aren't tied by writeTo, only by an equal name. The vector tile format wants layer
// names to be unique within a tile, so their features, keys and values must end up in one layer.
TEST(EmitTile, TwoGroupsLedByOneNameShareOneTileLayer) {
  TileFixture f;
  const uint32_t first = f.addLayer("poi");
  const uint32_t second = f.addLayer("poi");
  f.addPoint(first, 1, 0.5, 0.5, bundle({{"k", "x"}}));
  f.addPoint(second, 2, 0.6, 0.5, bundle({{"k", "y"}}));
  ASSERT_TRUE(f.emit(f.share()));
  const vector_tile::Tile tile = f.decodedFile();
  ASSERT_EQ(layerNames(tile), (std::vector<std::string>{"poi"}));
  EXPECT_EQ(featureIds(tile.layers(0)), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(tile.layers(0).keys_size(), 1);
  EXPECT_EQ(tile.layers(0).values_size(), 2);
}

// Both limits apply to zooms strictly below them: at zoom 4 a limit of 5 takes effect and a limit
// of 4 does not. A combined feature carries the id of the last object of its run, which is why 1
// to 3 come out as 3.
TEST(EmitTile, PolygonsAreFilteredAndCombinedByTheLayersZoomRules) {
  struct Case {
    const char *name;
    uint32_t combineBelow, filterBelow;
    // In grid cells the 0.05 square is 204.8 on a side, about 41,943 in area, and the 0.2 squares
    // are 819.2 on a side, about 671,089. The limit of 2e5 falls between them, so one square is
    // dropped and three stay.
    double filterArea;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"separate", 0, 0, 0.5, {1, 2, 3, 4}},
      {"combined below the limit", 5, 0, 0.5, {3, 4}},  // 1-3 share z-order and attributes
      {"at the limit", 4, 0, 0.5, {1, 2, 3, 4}},
      {"small ones filtered", 0, 5, 2e5, {2, 3, 4}},  // the first square is the smallest
  };
  for (const Case &c : cases) {
    TileFixture f;
    const uint32_t land = f.addLayer("land");
    f.layers.specs[land].combine_polygons_below = c.combineBelow;
    f.layers.specs[land].filter_below = c.filterBelow;
    f.layers.specs[land].filter_area = c.filterArea;
    // One bundle is shared by the first three squares; combining needs equal attributes as well as
    // equal z-order.
    auto same = bundle({{"class", "grass"}});
    f.addPolygon(land, 1, squareAt(0.1, 0.1, 0.05), same);
    f.addPolygon(land, 2, squareAt(0.2, 0.1, 0.2), same);
    f.addPolygon(land, 3, squareAt(0.5, 0.1, 0.2), same);
    // A different class and a higher z-order put this square after the others and keep it out of
    // their run in the combined case.
    f.addPolygon(land, 4, squareAt(0.1, 0.6, 0.2), bundle({{"class", "wood"}})).z_order = 1;
    ASSERT_TRUE(f.emit(f.share())) << c.name;
    const vector_tile::Tile tile = f.decodedFile();
    ASSERT_EQ(tile.layers_size(), 1) << c.name;
    EXPECT_EQ(featureIds(tile.layers(0)), c.ids) << c.name;
  }
}

TEST(EmitTile, LinesBelowTheCombineZoomChainIntoOneFeature) {
  // Zoom 4 is below 5 but not below 4, so the first round joins the lines and the second leaves
  // them apart.
  for (uint32_t combineBelow : {5u, 4u}) {
    TileFixture f;
    const uint32_t roads = f.addLayer("roads");
    f.config.combine_below = combineBelow;
    auto same = bundle({{"class", "primary"}});
    f.addLine(roads, 1, GeoLine{at(0.1, 0.5), at(0.4, 0.5)}, same);
    // This line starts where the first ends. Both points come from the same call with the same
    // arguments, so they are equal to the last bit and the lines can be chained.
    f.addLine(roads, 2, GeoLine{at(0.4, 0.5), at(0.8, 0.5)}, same);
    ASSERT_TRUE(f.emit(f.share()));
    const vector_tile::Tile tile = f.decodedFile();
    const auto &layer = tile.layers(0);
    if (combineBelow > kZoom) {
      // As with polygons, the joined feature takes the id of the last object.
      ASSERT_EQ(featureIds(layer), std::vector<uint64_t>{2});
      EXPECT_EQ(layer.features(0).geometry(0), 9u);   // one MoveTo ...
      EXPECT_EQ(layer.features(0).geometry(3), 18u);  // ... and two LineTo points
      // One MoveTo command with two parameters and one LineTo command with four make eight
      // integers. The middle point stays although it lies on the straight line between the ends.
      EXPECT_EQ(layer.features(0).geometry_size(), 8);
    } else {
      EXPECT_EQ(featureIds(layer), (std::vector<uint64_t>{1, 2}));
    }
  }
}

// The square starts three tile widths away, so clipping leaves nothing of it. Its layer then has
// no feature and is dropped, while the tile itself is still written and emitTile still succeeds.
TEST(EmitTile, PolygonOutsideTheTileGivesNoFeature) {
  TileFixture f;
  const uint32_t land = f.addLayer("land");
  f.addPolygon(land, 1, squareAt(3.0, 3.0, 0.5));
  ASSERT_TRUE(f.emit(f.share()));
  EXPECT_EQ(f.decodedFile().layers_size(), 0);
}

TEST(EmitTile, StoredPointIsTruncatedToItsSeventhDecimal) {
  TileFixture f;
  const uint32_t a = f.addLayer("a");
  // -1234567.9 reads as -0.1234567 degrees; at zoom 0 that lies in cell 2047.
  f.add(OutputGeometryType::POINT, f.pool.addPoint(GeoPoint(-1234567.9, 0)), a, 1, bundle({}));
  // share() and emit() aren't used here because emit() is tied to zoom 4; the point is written
  // into the single tile of zoom 0 instead.
  f.shared = std::make_unique<SharedData>(f.config, f.layers);
  f.shared->outputTarget = f.dir.file("out");
  ASSERT_TRUE(emitTile(*f.shared, f.objects, TileXY(0, 0), 0));
  vector_tile::Tile tile;
  ASSERT_TRUE(tile.ParseFromString(readFile(f.dir.file("out/0/0/0.pbf"))));
  const TileBounds world(TileXY(0, 0), 0);
  // The expected cell is worked out from the value cut to seven decimals, counted from the world's
  // west edge.
  const int32_t expectedX = int32_t(std::floor((-0.1234567 - world.lonLeft) / world.pixelWidth));
  // Geometry integer 0 is the MoveTo command, so integer 1 is the x parameter.
  EXPECT_EQ(tile.layers(0).features(0).geometry(1), zigzagEncode(expectedX));
}

// A box that shares just an edge with the tile doesn't count as overlapping it; an overlap of
// 0.001 degrees does.
TEST(EmitTile, ConfiguredBoundsSkipTilesThatOnlyTouchThem) {
  struct Case {
    double west, east;
    bool written;
  } cases[] = {
      {kBounds.lonRight, kBounds.lonRight + 5, false},  // west edge of the box on the tile's east edge
      {kBounds.lonLeft - 5, kBounds.lonLeft, false},
      {kBounds.lonRight - 0.001, kBounds.lonRight + 5, true},
  };
  for (const Case &c : cases) {
    TileFixture f;
    f.addLayer("a");
    f.config.boundsFromConfig = true;
    f.config.westLon = c.west;
    f.config.eastLon = c.east;
    // The latitude range covers the whole tile, so longitude alone decides each case.
    f.config.southLat = -80;
    f.config.northLat = 80;
    // A skipped tile is no failure: emitTile returns true whether or not it wrote the file.
    ASSERT_TRUE(f.emit(f.share()));
    EXPECT_EQ(boost::filesystem::exists(f.tilePath()), c.written) << c.west;
  }
}

TEST(EmitTile, CompressionOfBothOutputForms) {
  struct Case {
    bool compress, gzip;
    // The first bytes expected in the file: the two magic bytes of gzip, or the usual first byte
    // of a zlib stream.
    std::string header;
  } cases[] = {{true, true, "\x1f\x8b"}, {true, false, "\x78"}, {false, false, ""}};
  for (const Case &c : cases) {
    TileFixture f;
    const uint32_t a = f.addLayer("a");
    f.addPoint(a, 1, 0.5, 0.5);
    f.config.compressTiles = c.compress;
    f.config.useGzip = c.gzip;
    ASSERT_TRUE(f.emit(f.share()));
    const std::string file = readFile(f.tilePath());
    EXPECT_EQ(file.substr(0, c.header.size()), c.header);

    // The same objects are emitted again, now into a database. The file's bytes were read above,
    // so the two outputs can be compared at the end.
    SharedData &db = f.share(true);
    ASSERT_TRUE(f.emit(db));
    std::string decoded;
    // This call takes the row counted from the north, as in kTile, and undoes the compression.
    ASSERT_TRUE(db.tileDb.fetchDecodedTile(decoded, kZoom, kTile.x, kTile.y, c.compress, c.gzip));
    vector_tile::Tile tile;
    ASSERT_TRUE(tile.ParseFromString(decoded));
    EXPECT_EQ(layerNames(tile), std::vector<std::string>{"a"});
    // The raw fetch takes the row as MBTiles stores it, counted from the south: 16 - 1 - 5 = 10.
    // The stored bytes must equal those of the file, so both forms share one encoding.
    EXPECT_EQ(db.tileDb.fetchTile(kZoom, kTile.x, (1 << kZoom) - 1 - kTile.y),
              std::vector<char>(file.begin(), file.end()));
  }
}

TEST(EmitTile, MergeJoinsTheStoredLayerAndItsTables) {
  TileFixture f;
  const uint32_t roads = f.addLayer("roads");
  f.config.compressTiles = true;
  f.config.useGzip = true;
  // Shared before the stored tile is made, because putTile needs the open database.
  SharedData &shared = f.share(true);
  {
    vector_tile::Tile stored;
    auto *layer = stored.add_layers();
    layer->set_name("roads");
    layer->set_version(2);
    layer->add_keys("kind");
    layer->add_values()->set_string_value("old");
    auto *feature = layer->add_features();
    // The tag pair 0, 0 means kind = old. After the merge it must still point at the same entries,
    // so new values may be appended to the tables but not put in front.
    feature->add_tags(0);
    feature->add_tags(0);
    feature->set_type(vector_tile::Tile_GeomType_POINT);
    // A MoveTo with one point and two parameters of 2, which zigzag decodes to 1, place the stored
    // point at cell (1, 1).
    feature->add_geometry(9);
    feature->add_geometry(2);
    feature->add_geometry(2);
    // This layer has no counterpart among the new objects and no features, and must still come
    // through the merge.
    auto *other = stored.add_layers();
    other->set_name("other");
    other->set_version(2);
    // Compressed as gzip to match the config, since the merge has to inflate the stored tile
    // before it can parse it.
    shared.tileDb.putTile(kZoom, kTile.x, kTile.y, compressBuffer(stored.SerializeAsString(), true));
  }
  shared.mergeExisting = true;
  f.addPoint(roads, 3, 0.5, 0.5, bundle({{"kind", "new"}}));
  ASSERT_TRUE(f.emit(shared));

  std::string bytes;
  ASSERT_TRUE(shared.tileDb.fetchDecodedTile(bytes, kZoom, kTile.x, kTile.y, true, true));
  vector_tile::Tile tile;
  ASSERT_TRUE(tile.ParseFromString(bytes));
  ASSERT_EQ(layerNames(tile), (std::vector<std::string>{"roads", "other"}));
  const auto &layer = tile.layers(0);
  // The key "kind" is in the stored table already, so the new feature reuses index 0; its value
  // "new" isn't, and is appended as index 1.
  EXPECT_EQ(layer.keys_size(), 1);
  ASSERT_EQ(layer.values_size(), 2);
  EXPECT_EQ(layer.values(1).string_value(), "new");
  ASSERT_EQ(layer.features_size(), 2);
  EXPECT_EQ(std::vector<uint32_t>(layer.features(0).tags().begin(), layer.features(0).tags().end()),
            (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(std::vector<uint32_t>(layer.features(1).tags().begin(), layer.features(1).tags().end()),
            (std::vector<uint32_t>{0, 1}));
}

// The two cases fail at different steps: the first bytes can't be inflated, while the second
// inflate well but hold no valid tile. Neither stops the run: the failure is reported and the new
// tile takes the place of the stored one.
TEST(EmitTile, StoredTileThatDoesNotDecodeIsReportedAndReplaced) {
  struct Case {
    std::string stored;
    std::string message;
  } cases[] = {
      {"not gzip at all", "Couldn't merge: stored tile 4/8/5 does not inflate: "},
      {compressBuffer("\xff\xff\xff garbage", true), "Couldn't merge: stored tile 4/8/5 does not parse; "},
  };
  for (const Case &c : cases) {
    TileFixture f;
    const uint32_t a = f.addLayer("a");
    f.config.compressTiles = true;
    SharedData &shared = f.share(true);
    shared.tileDb.putTile(kZoom, kTile.x, kTile.y, c.stored);
    shared.mergeExisting = true;
    f.addPoint(a, 1, 0.5, 0.5);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.emit(shared));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    std::string bytes;
    ASSERT_TRUE(shared.tileDb.fetchDecodedTile(bytes, kZoom, kTile.x, kTile.y, true, true));
    vector_tile::Tile tile;
    ASSERT_TRUE(tile.ParseFromString(bytes));
    EXPECT_EQ(layerNames(tile), std::vector<std::string>{"a"});
  }
}

TEST(EmitTile, FailedWriteIsReportedAndLeavesNoFile) {
  for (bool compress : {false, true}) {
    TileFixture f;
    const uint32_t a = f.addLayer("a");
    f.addPoint(a, 1, 0.5, 0.5);
    f.config.compressTiles = compress;
    SharedData &shared = f.share();
    // A plain file now has the name that the column directory needs, so the directory can't be
    // created and the write must fail, with and without compression.
    f.dir.write("out/4/8", "a file where the column directory should be");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.emit(shared));
    // The whole of stderr is compared, so the failure has to be reported once and with nothing
    // else.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write to " + f.tilePath() + "\n");
    EXPECT_FALSE(boost::filesystem::exists(f.tilePath()));
  }
}

TEST(EmitTile, ObjectWithAnUnusableCoordinateIsSkippedWithItsReport) {
  TileFixture f;
  const uint32_t land = f.addLayer("land");
  GeoMultiPolygon broken = squareAt(0.5, 0.5, 0.2);
  // The second corner is replaced, not the first, so the ring's first and last points still match
  // and the bad number is the one thing wrong with it.
  broken[0].outer()[1] = GeoPoint(std::nan(""), 0.0);
  f.addPolygon(land, 1, squareAt(0.1, 0.1, 0.2));
  f.addPolygon(land, 2, broken);
  f.addLine(land, 3, GeoLine{at(0.1, 0.5), GeoPoint(0.0, std::nan("")), at(0.8, 0.5)});
  testing::internal::CaptureStderr();
  // Objects that can't be used don't make the tile fail; the sound square is still written.
  ASSERT_TRUE(f.emit(f.share()));
  // The line is reported before the polygon although it was added last, because the list is sorted
  // before it is encoded.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Geometry out of range OutputGeometryType::LINESTRING: 3,non-finite coordinate\n"
            "Geometry out of range OutputGeometryType::POLYGON: 2,non-finite coordinate\n");
  EXPECT_EQ(featureIds(f.decodedFile().layers(0)), std::vector<uint64_t>{1});
}

namespace {

// A random polygon a few pixels to a few dozen pixels across, anywhere in
// the tile or over its edge: most are star-shaped rings (valid, some with a
// hole), the rest rings through random points (mostly self-crossing).
GeoMultiPolygon randomPolygon(std::mt19937 &random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The width of one grid cell as a fraction of the tile, since at() works in fractions.
  const double pixel = 1.0 / 4096.0;
  // Centres run from 0.05 before the tile to 0.05 beyond it on both axes, so some shapes cross an
  // edge.
  const double cx = -0.05 + 1.1 * unit(random), cy = -0.05 + 1.1 * unit(random);
  // The radius is spread evenly on a logarithmic scale from 0.3 to 0.3 * 150 = 45 pixels, which
  // gives many tiny shapes that may collapse on the grid.
  const double radius = pixel * std::exp(std::log(0.3) + unit(random) * std::log(150.0));
  // Between 3 and 14 vertices, as the factor stays below 1.
  const int n = 3 + int(unit(random) * 12);
  const bool star = unit(random) < 0.75;
  GeoPolygon polygon;
  for (int k = 0; k < n; ++k) {
    // Each vertex has its own nth part of the turn and uses at most 0.8 of it, so the angles move
    // strictly in one direction and a star's edges don't cross.
    const double angle = -2 * M_PI * (k + 0.8 * unit(random)) / n;  // clockwise
    const double r = radius * (0.3 + 0.7 * unit(random));
    polygon.outer().push_back(star ? at(cx + r * std::cos(angle), cy + r * std::sin(angle))
                                   : at(cx + radius * unit(random), cy + radius * unit(random)));
  }
  polygon.outer().push_back(polygon.outer().front());
  // The hole is a diamond with its corners at 0.2 of the radius, nearer the centre than the outer
  // vertices, which start at 0.3.
  if (star && unit(random) < 0.3) {
    polygon.inners().resize(1);
    // k % 4 runs 0, 3, 2, 1, 0, so the fifth point repeats the first and closes the ring.
    for (int k = 4; k >= 0; --k) {  // counter-clockwise
      const double angle = -M_PI * (k % 4) / 2;
      polygon.inners()[0].push_back(at(cx + 0.2 * radius * std::cos(angle), cy + 0.2 * radius * std::sin(angle)));
    }
  }
  return GeoMultiPolygon{polygon};
}

}  // namespace

TEST(EmitTile, RandomPolygonsPassTheIndependentChecker) {
  // Every ring written must be one a decoder accepts: at least three
  // distinct points, an area, exterior rings positive and holes negative;
  // and every feature a valid simple-features multipolygon, as written on
  // the grid. With a tolerance the polygons are snapped and simplified
  // first; with or without one, what the grid breaks is repaired there.
  if (!vtcheckAvailable()) GTEST_SKIP() << "vtcheck is not available (no shared tools folder, or no node/npm)";
  TileFixture f;
  const uint32_t plain = f.addLayer("plain");
  const uint32_t simplified = f.addLayer("simplified");
  // Zoom 4 is below 15, so simplification applies to this layer and not to the other.
  f.layers.specs[simplified].simplify_below = 15;
  f.layers.specs[simplified].simplify_level = 0.5 * kBounds.pixelWidth;  // half a pixel at this zoom
  f.layers.specs[simplified].simplify_ratio = 1.0;
  std::mt19937 random(20261227);
  // Odd ids go to one layer and even ids to the other, 2000 each.
  for (uint64_t id = 1; id <= 4000; ++id) f.addPolygon(id % 2 ? plain : simplified, id, randomPolygon(random));
  testing::internal::CaptureStderr();  // the geometry library may refuse a few
  ASSERT_TRUE(f.emit(f.share()));
  testing::internal::GetCapturedStderr();

  const vector_tile::Tile tile = f.decodedFile();
  ASSERT_EQ(layerNames(tile), (std::vector<std::string>{"plain", "simplified"}));
  // More than half of each layer's polygons must survive, or a nearly empty tile could pass the
  // checker with little tested.
  EXPECT_GT(tile.layers(0).features_size(), 1000);
  EXPECT_GT(tile.layers(1).features_size(), 1000);
  const VtcheckResult check = runVtcheck(f.dir.file("out"));
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(EmitTile, LargeLayersBuiltOnHelpersGiveTheSameBytes) {
  // Runs of combined polygons, points, lines, objects below their minimum
  // zoom and one that fails, in a layer large enough to be shared out.
  const auto fill = [](TileFixture &f) {
    const uint32_t land = f.addLayer("land");
    f.layers.specs[land].combine_polygons_below = 5;
    f.config.combine_below = 5;
    // The fixed seed gives both fixtures the same polygons, which the comparison of bytes depends
    // on.
    std::mt19937 random(20261228);
    const std::shared_ptr<AttributeBundle> classes[] = {bundle({{"class", "grass"}}), bundle({{"class", "wood"}}),
                                                        bundle({{"class", "farm"}})};
    for (uint64_t id = 1; id <= 900; ++id) {
      // The class changes every 70 ids, giving runs to combine: 1 to 69 are grass, 70 to 139 wood,
      // 140 to 209 farm, and then grass again.
      const auto &attributes = classes[(id / 70) % 3];
      if (id % 97 == 0) {
        f.addPoint(land, id, 0.5, 0.5, attributes);
      } else if (id % 89 == 0) {
        f.addLine(land, id, GeoLine{at(0.1, 0.5), at(0.4, 0.6)}, attributes);
      } else {
        OutputObject &object = f.addPolygon(land, id, randomPolygon(random), attributes);
        // The z-order steps up at ids 300, 600 and 900, which splits runs further.
        object.z_order = int(id / 300);
        // Above the emitted zoom of 4, so these objects belong to a later zoom.
        if (id % 83 == 0) object.minimumZoom = 6;
      }
    }
    GeoMultiPolygon broken = squareAt(0.5, 0.5, 0.2);
    broken[0].outer()[1] = GeoPoint(std::nan(""), 0.0);
    f.addPolygon(land, 901, broken, classes[0]);
  };
  TileFixture alone, shared;
  fill(alone);
  fill(shared);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(alone.emit(alone.share()));
  const std::string aloneReport = testing::internal::GetCapturedStderr();

  boost::asio::thread_pool helpers(3);
  const WorkSharing sharing([&helpers](std::function<void()> job) { boost::asio::post(helpers, std::move(job)); }, 3);
  // Sorted by hand as in emit(), which has no parameter for the helpers.
  std::sort(shared.objects.begin(), shared.objects.end(),
            [](const OutputObjectHandle &a, const OutputObjectHandle &b) { return tileObjectLess()(a, b); });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(emitTile(shared.share(), shared.objects, kTile, kZoom, &sharing));
  const std::string sharedReport = testing::internal::GetCapturedStderr();
  // Waits for jobs that start late, while everything they may refer to still exists.
  helpers.join();

  // Reports must match in order too, so messages from helpers may not appear in whatever order the
  // threads finish.
  EXPECT_EQ(sharedReport, aloneReport);
  EXPECT_NE(aloneReport.find("POLYGON: 901,non-finite coordinate"), std::string::npos) << aloneReport;
  EXPECT_GT(alone.decodedFile().layers(0).features_size(), 10);
  EXPECT_EQ(readFile(shared.tilePath()), readFile(alone.tilePath()));
}

TEST(EmitTile, VerboseRunsNameTheObjectWhosePartsNoRepairMends) {
  // A scribble through grid points (found by a random search) that three
  // rounds of repair leave invalid: its invalid parts are left out, and a
  // verbose run says of which object.
  TileFixture f;
  const uint32_t land = f.addLayer("land");
  // Takes grid pixels counted down from the top-left corner, unlike at(). The halves used below
  // put each vertex in the middle of its cell, where rounding in the projection can't move it into
  // a neighbouring one.
  auto pixel = [](double px, double py) {
    return GeoPoint(kBounds.lonLeft + px * kBounds.pixelWidth, kBounds.latpTop - py * kBounds.pixelHeight);
  };
  GeoPolygon scribble;
  // The ring passes through (100.5, 107.5) twice and touches itself there; its last point repeats
  // the first.
  const std::initializer_list<std::pair<double, double>> pixels{{107.5, 100.5}, {100.5, 107.5}, {101.5, 107.5},
                                                                {103.5, 102.5}, {100.5, 107.5}, {104.5, 100.5},
                                                                {107.5, 100.5}};
  for (const auto &[px, py] : pixels) scribble.outer().push_back(pixel(px, py));
  f.addPolygon(land, 7, GeoMultiPolygon{scribble});
  // A sound polygon in the same layer shows that the report names just the object that lost parts.
  f.addPolygon(land, 8, squareAt(0.5, 0.5, 0.2));
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    verboseOutput = verbose;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();  // the validity lines of the input
    // The result is kept and checked after the captures have ended and the global flag is off
    // again, so a failure here can't leave later tests verbose.
    const bool written = f.emit(f.share());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    verboseOutput = false;
    ASSERT_TRUE(written);
    EXPECT_EQ(err, verbose ? "Invalid polygon parts left out of object 7 in layer land at zoom 4\n" : "");
  }
}
