// The example profile on the project's own sample (sample/), as README
// command 1 runs it: every layer of the basemap appears with its attributes,
// and the independent tile checker finds no error in either output form.
#include "core/json.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <set>

#include "tests/app/decoded_tiles.h"
#include "tests/app/run_fixture.h"
#include "tests/support/vtcheck.h"

using namespace run_fixture;

namespace {

const std::string kSample = std::string(GRAVELKIN_SOURCE_DIR) + "/sample/";

// Converts the sample into `output` in the test's directory.
RunResult convertSample(const TempDir &dir, const std::string &output) {
  const RunResult made =
      runProgram("osmium", {"cat", "--overwrite", "-o", "sample.osm.pbf", kSample + "sample.osm"}, dir.path());
  EXPECT_EQ(made.status, 0) << made.err;
  return runGravelkin({"sample.osm.pbf", "--output", output, "--config", kSample + "config.json", "--process",
                       kSample + "process.lua"},
                      dir.path());
}

// Every feature of every z14 tile, one line each.
std::string zoom14Features(const decoded::TileSet &tiles) {
  decoded::TileSet zoom14;
  for (const auto &[name, tile] : tiles)
    if (name.rfind("14/", 0) == 0) zoom14[name] = tile;
  return decoded::describe(zoom14);
}

class SampleRunTest : public testing::TestWithParam<const char *> {};

TEST_P(SampleRunTest, WritesTheBasemapAndPassesTheTileChecker) {
  TempDir dir;
  const std::string output = GetParam();
  const RunResult r = convertSample(dir, output);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(r.out, "Filled the tileset with good things at " + output + "\n")) << r.out;

  const decoded::TileSet tiles = decoded::readTileSet(dir.file(output));
  // Zooms 0-14 (the village lies in one tile down to zoom 13, in four at 14).
  EXPECT_EQ(tiles.size(), 18u);
  const std::string features = zoom14Features(tiles);
  for (const char *expected : {
           " water POLYGON class=lake,name=Mill Pond ",
           " waterway LINESTRING class=river,name=Kiesbach ",
           " waterway LINESTRING class=stream,name=Mill Brook ",
           " landcover POLYGON class=wood,name=Oak Wood ",
           " landcover POLYGON class=grass ",
           " landuse POLYGON class=residential ",
           " landuse POLYGON class=farmland ",
           " park POLYGON class=park,name=Mill Park ",
           " boundary LINESTRING admin_level=8 ",
           " transportation LINESTRING class=primary,name=High Street,ref=B 17 ",
           " transportation LINESTRING class=minor,name=Church Lane,subclass=residential ",
           " transportation LINESTRING class=path,name=Riverside Path,subclass=footway ",
           " transportation LINESTRING class=rail,name=Valley Line ",
           " building POLYGON class=church ",
           " building POLYGON housenumber=2 ",
           " poi POINT class=shop,name=Corner Bakery,subclass=bakery ",
           " poi POINT class=amenity,name=Brook Cafe,subclass=cafe ",
           " poi POINT class=historic,name=Old Mill,subclass=mill ",
           " place POINT class=village,name=Millbrook,population=1200 ",
       })
    EXPECT_TRUE(contains(features, expected)) << expected << "\n" << features;

  // The wood is one polygon with a hole: an outer ring and an inner ring.
  bool woodWithHole = false;
  for (const auto &[name, tile] : tiles)
    for (const decoded::Layer &layer : tile)
      for (const decoded::Feature &feature : layer.features)
        if (layer.name == "landcover" && feature.tags.count("name") && feature.tags.at("name") == "Oak Wood" &&
            feature.parts.size() == 2)
          woodWithHole = true;
  EXPECT_TRUE(woodWithHole) << features;

  if (!vtcheckAvailable()) GTEST_SKIP() << "vtcheck is not installed";
  const VtcheckResult check = runVtcheck(dir.file(output));
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_TRUE(contains(check.output, "validity errors: 0\n")) << check.output;
  EXPECT_TRUE(contains(check.output, "decode errors: 0\n")) << check.output;
}

// The fields an expression reads: the names in every ["get", name] and
// ["has", name] (also inside ["!", ...] and nested expressions).
void collectFieldsRead(const rapidjson::Value &expression, std::set<std::string> &fields) {
  if (!expression.IsArray()) return;
  if (expression.Size() == 2 && expression[0].IsString() && expression[1].IsString()) {
    const std::string op = expression[0].GetString();
    if (op == "get" || op == "has") fields.insert(expression[1].GetString());
  }
  for (const rapidjson::Value &part : expression.GetArray()) collectFieldsRead(part, fields);
}

void collectFieldsOfMembers(const rapidjson::Value &object, std::set<std::string> &fields) {
  if (!object.IsObject()) return;
  for (const auto &member : object.GetObject()) collectFieldsRead(member.value, fields);
}

// Every layer of sample/style.json draws a source layer that the example
// profile writes, and reads only fields that the profile writes into it: a
// style that asks for anything else shows nothing, without an error.
TEST(SampleStyle, UsesOnlyLayersAndFieldsThatTheProfileWrites) {
  TempDir dir;
  ASSERT_EQ(convertSample(dir, "tiles").status, 0);
  rapidjson::Document metadata;
  metadata.Parse(readFile(dir.file("tiles/metadata.json")).c_str());
  ASSERT_TRUE(metadata.IsObject() && metadata.HasMember("vector_layers"));
  std::map<std::string, std::set<std::string>> written;  // source layer -> fields
  for (const rapidjson::Value &layer : metadata["vector_layers"].GetArray()) {
    std::set<std::string> &fields = written[layer["id"].GetString()];
    for (const auto &field : layer["fields"].GetObject()) fields.insert(field.name.GetString());
  }

  rapidjson::Document style;
  style.Parse(readFile(kSample + "style.json").c_str());
  ASSERT_FALSE(style.HasParseError()) << rapidjson::GetParseError_En(style.GetParseError());
  ASSERT_TRUE(style.IsObject() && style.HasMember("layers") && style.HasMember("sources"));
  std::set<std::string> drawn;
  for (const rapidjson::Value &layer : style["layers"].GetArray()) {
    const std::string id = layer["id"].GetString();
    if (!layer.HasMember("source-layer")) {
      EXPECT_EQ(std::string(layer["type"].GetString()), "background") << id;
      continue;
    }
    EXPECT_TRUE(style["sources"].HasMember(layer["source"].GetString())) << id;
    const std::string sourceLayer = layer["source-layer"].GetString();
    drawn.insert(sourceLayer);
    ASSERT_TRUE(written.count(sourceLayer)) << id << " draws " << sourceLayer << ", which the profile does not write";
    std::set<std::string> read;
    if (layer.HasMember("filter")) collectFieldsRead(layer["filter"], read);
    if (layer.HasMember("layout")) collectFieldsOfMembers(layer["layout"], read);
    if (layer.HasMember("paint")) collectFieldsOfMembers(layer["paint"], read);
    for (const std::string &field : read)
      EXPECT_TRUE(written[sourceLayer].count(field)) << id << " reads " << field << ", not written in " << sourceLayer;
  }
  // Every layer of the profile is drawn.
  std::set<std::string> profileLayers;
  for (const auto &entry : written) profileLayers.insert(entry.first);
  EXPECT_EQ(drawn, profileLayers);
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleRunTest, testing::Values("tiles", "sample.mbtiles"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param) == "tiles" ? "Directory" : "Mbtiles";
                         });

}  // namespace
