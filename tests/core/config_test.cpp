/*
 * Feeds small JSON documents to loadFromJson and checks the settings, bounds, layer table and
 * printed lines that result. Each test builds its text, often with withSettings, and passes it
 * through load, which fills a Loaded with the config, the box and the captured output. Box
 * latitudes are in projected units while the config's bounds are in degrees, so the bounds tests
 * convert between the two. Wrong shapes must end in ConfigError, and a write_to that names no
 * earlier layer in std::out_of_range.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include "core/coordinates.h"
#include "tests/support/expect_exception.h"

namespace {

// haveBounds and cropBox go both ways: a test may set them beforehand, as a box already known, and
// loading may replace them with the one from the settings.
struct Loaded {
  Config config;
  bool haveBounds = false;
  GeoBox cropBox;
  std::string out;
};

// Returns void because ASSERT_FALSE needs that, so the results come back through the reference.
void load(Loaded &loaded, const std::string &json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  ASSERT_FALSE(document.HasParseError()) << json;
  testing::internal::CaptureStdout();
  try {
    loadFromJson(loaded.config, document, loaded.haveBounds, loaded.cropBox);
  } catch (...) {
    // The capture has to end on the failing path too: GoogleTest allows one stdout capture at a
    // time, so an open one would abort the next load. The text is kept, so a test can see what was
    // printed before the throw.
    loaded.out = testing::internal::GetCapturedStdout();
    throw;
  }
  loaded.out = testing::internal::GetCapturedStdout();
}

// extraSettings is pasted straight after the last setting, so it must begin with a comma; layers
// is a whole JSON value.
std::string withSettings(const std::string &extraSettings, const std::string &layers = "{}") {
  return R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","maxzoom":14,"basezoom":14)" +
         extraSettings + R"(},"layers":)" + layers + "}";
}

}  // namespace

TEST(LoadFromJson, ReadsSettingsAndDefaults) {
  Loaded l;
  load(l, withSettings(R"(,"minzoom":4,"include_ids":true,"combine_below":9)"));
  EXPECT_EQ(l.config.basezoom, 14u);
  EXPECT_EQ(l.config.minzoom, 4u);
  EXPECT_EQ(l.config.maxzoom, 14u);
  // Not given in the settings, so this is the default.
  EXPECT_EQ(l.config.mvt_version, 2u);
  EXPECT_EQ(l.config.combine_below, 9u);
  EXPECT_TRUE(l.config.include_ids);
  EXPECT_TRUE(l.config.compressTiles);
  EXPECT_TRUE(l.config.useGzip);
  EXPECT_EQ(l.config.name, "n");
  EXPECT_FALSE(l.config.boundsFromConfig);
  EXPECT_FALSE(l.haveBounds);
  // No box from anywhere: the whole world.
  EXPECT_EQ(l.config.westLon, -180.0);
  EXPECT_EQ(l.config.southLat, -85.0511);
  EXPECT_EQ(l.config.eastLon, 180.0);
  EXPECT_EQ(l.config.northLat, 85.0511);
}

TEST(LoadFromJson, CompressionValues) {
  struct Case {
    const char *value;
    bool compressTiles, useGzip;
  } cases[] = {{"", true, true}, {"gzip", true, true}, {"deflate", true, false}, {"none", false, true}};
  // With "none" only compressTiles is cleared and useGzip stays true, so useGzip alone does not
  // tell whether tiles are compressed. These documents also have no zooms and no layers, which
  // loading accepts.
  for (const Case &c : cases) {
    Loaded l;
    load(l,
         R"({"settings":{"compress":")" + std::string(c.value) + R"(","name":"n","version":"v","description":"d"}})");
    EXPECT_EQ(l.config.compressTiles, c.compressTiles) << c.value;
    EXPECT_EQ(l.config.useGzip, c.useGzip) << c.value;
    EXPECT_EQ(l.config.compress, c.value);
  }
}

TEST(LoadFromJson, BoundingBoxFromSettingsReplacesTheKnownBox) {
  Loaded l;
  l.haveBounds = true;
  // A box that differs from the configured one on all four sides, so a leftover corner would show.
  l.cropBox = GeoBox(GeoPoint(1, 1), GeoPoint(2, 2));
  // The order is west, south, east, north.
  load(l, withSettings(R"(,"bounding_box":[-10, -90, 10.5, 60])"));
  EXPECT_TRUE(l.config.boundsFromConfig);
  EXPECT_TRUE(l.haveBounds);
  EXPECT_EQ(l.config.southLat, -90.0);                             // kept as given ...
  // Mercator has no finite value at the pole, so the projected corner stops at -85.06 although the
  // config keeps -90.
  EXPECT_EQ(l.cropBox.min_corner().y(), projectLatitude(-85.06));  // ... clamped when projected
  EXPECT_EQ(l.cropBox.max_corner().x(), 10.5);
  EXPECT_EQ(l.config.northLat, 60.0);
}

TEST(LoadFromJson, KnownBoxIsUnprojectedIntoTheBounds) {
  Loaded l;
  l.haveBounds = true;
  // The south edge is clamped on projection, so unprojecting it gives -85.06 and not -90.
  l.cropBox = GeoBox(GeoPoint(-5, projectLatitude(-90)), GeoPoint(5, projectLatitude(40)));
  load(l, withSettings(""));
  EXPECT_FALSE(l.config.boundsFromConfig);
  EXPECT_EQ(l.config.westLon, -5.0);
  EXPECT_EQ(l.config.eastLon, 5.0);
  // Latitudes pass through projection and back, which rounds, hence the tolerance; longitudes are
  // not projected and compare exactly.
  EXPECT_NEAR(l.config.southLat, -85.06, 1e-9);
  EXPECT_NEAR(l.config.northLat, 40.0, 1e-9);
}

TEST(LoadFromJson, DefaultView) {
  Loaded l;
  load(l, withSettings(R"(,"default_view":[-0.1, 51.5, 10])"));
  // Both coordinates are printed with six decimals and the zoom as an integer.
  EXPECT_EQ(l.config.default_view, "-0.100000,51.500000,10");
  Loaded big;
  load(big, withSettings(R"(,"default_view":[1e300, -3, -2])"));
  // The expected tail is 21 characters long: 8 for the end of the first number, 9 for the second,
  // 2 for the zoom and 2 commas. In full, 1e300 takes 301 digits before its point, so the text
  // must not be cut to a fixed short length.
  EXPECT_EQ(big.config.default_view.substr(big.config.default_view.size() - 21), "0.000000,-3.000000,-2");
  EXPECT_GT(big.config.default_view.size(), 300u);
}

TEST(LoadFromJson, LayersAndOutputGroups) {
  Loaded l;
  load(l, withSettings("", R"({
      "water": {"minzoom": 6, "maxzoom": 14, "simplify_below": 12, "simplify_level": 0.0003,
                "simplify_ratio": 1, "filter_below": 10, "filter_area": 2, "combine_polygons_below": 8,
                "source": "coast.shp", "source_columns": ["a", "b"], "index": true, "index_column": "a"},
      "ocean": {"write_to": "water", "source_columns": true},
      "plain": {"write_to": ""},
      "bare": {}
  })"));
  const LayerTable &t = l.config.layerTable;
  // Specs keep the order of the JSON object, so water is 0, ocean 1, plain 2 and bare 3.
  ASSERT_EQ(t.specs.size(), 4u);
  const LayerSpec &water = t.specs[0];
  EXPECT_EQ(water.minzoom, 6u);
  EXPECT_EQ(water.simplify_below, 12u);
  EXPECT_EQ(water.simplify_level, 0.0003);
  // Absent from the JSON, unlike its neighbours, so it reads as zero.
  EXPECT_EQ(water.simplify_length, 0.0);
  EXPECT_EQ(water.simplify_ratio, 1.0);
  EXPECT_EQ(water.filter_area, 2.0);
  EXPECT_EQ(water.combine_polygons_below, 8u);
  EXPECT_EQ(water.source, "coast.shp");
  EXPECT_EQ(water.source_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(water.allColumns);
  EXPECT_TRUE(water.hasIndex);
  EXPECT_EQ(water.index_column, "a");
  // The value true asks for all columns, where water's list names them and leaves the flag off.
  EXPECT_TRUE(t.specs[1].allColumns);
  const LayerSpec &bare = t.specs[3];
  EXPECT_EQ(bare.simplify_level, 0.01);
  EXPECT_EQ(bare.simplify_ratio, 2.0);
  EXPECT_EQ(bare.filter_area, 0.5);
  // A layer's zooms do not fall back to the settings: maxzoom is 14 there, yet bare gets 0.
  EXPECT_EQ(bare.maxzoom, 0u);
  // Groups hold spec indexes. Ocean (1) joins the group that water (0) opened, while plain and
  // bare each have their own.
  EXPECT_EQ(t.outputGroups, (std::vector<OutputGroup>{{0, 1}, {2}, {3}}));
  EXPECT_EQ(t.indexByName.at("ocean"), 1u);
  EXPECT_EQ(l.out, "Layer water (z6-14)\nLayer ocean (z0-0) -> water\nLayer plain (z0-0) -> \nLayer bare (z0-0)\n");
}

TEST(LoadFromJson, WriteToRules) {
  // Names the later of two same-named layers; a chained write_to joins no group.
  Loaded l;
  // The specs are a (0), a (1), b (2), c (3) and d (4). Only b joins a group, that of the second
  // a; c names a layer that itself writes elsewhere and d names itself, so neither index appears
  // in the groups.
  load(l, withSettings("", R"({"a": {}, "a": {"minzoom": 2}, "b": {"write_to": "a"}, "c": {"write_to": "b"},
                               "d": {"write_to": "d"}})"));
  const LayerTable &t = l.config.layerTable;
  EXPECT_EQ(t.indexByName.at("a"), 1u);
  EXPECT_EQ(t.outputGroups, (std::vector<OutputGroup>{{0}, {1, 2}}));

  Loaded bad;
  // The target must stand before the layer that names it: "later" does exist, but only after x.
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>(
      [&] { load(bad, withSettings("", R"({"first": {}, "x": {"write_to": "later"}, "later": {}})")); },
      "ERROR: addLayer(): the layer to write, named as \"later\", doesn't exist."));
  // The throw comes before x's own line is printed, and load has kept the output up to that point.
  EXPECT_EQ(bad.out, "Layer first (z0-0)\n");
}

TEST(LoadFromJson, WrongShapesAreConfigErrors) {
  // Each document is well-formed JSON with one thing wrong, from the root down to a single array
  // element; the rest is valid, so the error can come only from that spot. The third shows that a
  // missing name is refused like a mistyped one.
  const char *cases[] = {
      R"([1, 2])",
      R"({"settings": 3})",
      R"({"settings":{"compress":"gzip","version":"v","description":"d"}})",
      R"({"settings":{"compress":"gzip","name":5,"version":"v","description":"d"}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","maxzoom":"14"}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","maxzoom":1.5}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","bounding_box":[1,2,3]}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","bounding_box":[1,2,3,"4"]}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","default_view":[1,2]}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","mvt_version":true}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","metadata":"x"}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d","filemetadata":[1]}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":[]})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":{"a":1}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":{"a":{"source":1}}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":{"a":{"source_columns":"x"}}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":{"a":{"source_columns":[1]}}})",
      R"({"settings":{"compress":"gzip","name":"n","version":"v","description":"d"},"layers":{"a":{"simplify_level":"x"}}})",
  };
  for (const char *json : cases) {
    Loaded l;
    // A typo that broke the JSON would not pass unnoticed: load would return at its parse check
    // without throwing.
    EXPECT_THROW(load(l, json), ConfigError) << json;
  }
}

TEST(WidenBounds, KeepsTheLargerBox) {
  Config c;
  c.westLon = -1;
  c.eastLon = 1;
  c.southLat = -1;
  c.northLat = 1;
  // The arguments run west, east, south, north. West moves from -1 to -2 and north from 1 to 3,
  // while 0.5 and -0.5 lie inside the box and leave east and south alone.
  c.widenBounds(-2, 0.5, -0.5, 3);
  EXPECT_EQ(c.westLon, -2);
  EXPECT_EQ(c.eastLon, 1);
  EXPECT_EQ(c.southLat, -1);
  EXPECT_EQ(c.northLat, 3);
}
