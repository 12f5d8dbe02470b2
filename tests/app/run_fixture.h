#pragma once
// Small inputs for whole runs of the binary: .osm text turned into PBF by
// osmium-tool, a profile of three layers, and the run itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace run_fixture {

// The tile every fixture is drawn in: z14 (8704, 5695), west edge at
// longitude 11.25. Coordinates below are pixel centres of that tile,
// computed with the projection formula (x: lon = (8704 + px/4096)/2^14·360 −
// 180; y: lat = unproject(latpTop − py·pixelHeight)) and rounded to 7 places.
inline const char *const kOsmHead = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6' generator='test'>\n";

// A cafe at pixel (1024, 2048); Main Street from (100, 100) to (3000, 100);
// a square building with corners at pixels 2000 and 2400 across, 3000 and
// 3400 down.
inline const char *const kVillage = R"(
  <node id='1' version='1' lat='47.9972721' lon='11.2554958'><tag k='amenity' v='cafe'/><tag k='name' v='Cafe One'/></node>
  <node id='2' version='1' lat='48.0042643' lon='11.2505391'/>
  <node id='3' version='1' lat='48.0042643' lon='11.2660959'/>
  <node id='4' version='1' lat='47.9938546' lon='11.2607315'/>
  <node id='5' version='1' lat='47.9938546' lon='11.2628773'/>
  <node id='6' version='1' lat='47.9924186' lon='11.2628773'/>
  <node id='7' version='1' lat='47.9924186' lon='11.2607315'/>
  <way id='10' version='1'><nd ref='2'/><nd ref='3'/><tag k='highway' v='primary'/><tag k='name' v='Main Street'/></way>
  <way id='11' version='1'><nd ref='4'/><nd ref='5'/><nd ref='6'/><nd ref='7'/><nd ref='4'/><tag k='building' v='yes'/></way>
)";

// The tiles of kVillage at zooms 12-14, as the profile below writes them:
// features in layer order, attributes by key, points in tile coordinates.
// The z14 positions are the pixels above; z13 and z12 halve and quarter
// them within the parent tiles: 8704 is the first column of its z12 parent
// and 5695 the last row of it (5695 = 4 × 1423 + 3), so at z12 y becomes
// 3 × 1024 + y / 4, and at z13 2048 + y / 2.
inline const char *const kVillageTiles =
    "12/2176/1423 roads LINESTRING class=primary,name=Main Street (25 3097,750 3097)\n"
    "12/2176/1423 poi POINT class=cafe,name=Cafe One (256 3584)\n"
    "13/4352/2847 roads LINESTRING class=primary,name=Main Street (50 2098,1500 2098)\n"
    "13/4352/2847 buildings POLYGON  (1000 3548,1200 3548,1200 3748,1000 3748)\n"
    "13/4352/2847 poi POINT class=cafe,name=Cafe One (512 3072)\n"
    "14/8704/5695 roads LINESTRING class=primary,name=Main Street (100 100,3000 100)\n"
    "14/8704/5695 buildings POLYGON  (2000 3000,2400 3000,2400 3400,2000 3400)\n"
    "14/8704/5695 poi POINT class=cafe,name=Cafe One (1024 2048)\n";

inline const char *const kProfile = R"(
node_keys = { "amenity" }
function node_function(node)
  node:Layer("poi", false)
  node:Attribute("class", node:Find("amenity"))
  node:Attribute("name", node:Find("name"))
end
function way_function(way)
  if way:Find("highway") ~= "" then
    way:Layer("roads", false)
    way:Attribute("class", way:Find("highway"))
    if way:Find("name") ~= "" then way:Attribute("name", way:Find("name")) end
  elseif way:Find("building") ~= "" then
    way:Layer("buildings", true)
  end
end
)";

inline const char *const kVillageZooms = R"("minzoom":12,"maxzoom":14,"basezoom":14)";

inline std::string config(const std::string &settings = "", const std::string &extraLayers = "",
                          const std::string &zooms = kVillageZooms) {
  return R"({"layers":{"roads":{"minzoom":12,"maxzoom":14},"buildings":{"minzoom":13,"maxzoom":14},)" + extraLayers +
         R"("poi":{"minzoom":12,"maxzoom":14}},"settings":{)" + zooms +
         R"(,"compress":"gzip","name":"t","version":"1","description":"d")" + settings + "}}";
}

// Writes name.osm and converts it to name (a .osm.pbf path) with osmium.
inline void writePbf(const TempDir &dir, const std::string &name, const std::string &body,
                     const std::string &bounds = "") {
  dir.write(name + ".osm", std::string(kOsmHead) + bounds + body + "</osm>\n");
  const RunResult made = runProgram("osmium", {"cat", "--overwrite", "-o", name, name + ".osm"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
}

// A directory with the profile, the configuration and village.osm.pbf.
inline void prepareVillage(const TempDir &dir, const std::string &settings = "") {
  dir.write("process.lua", kProfile);
  dir.write("config.json", config(settings));
  writePbf(dir, "village.osm.pbf", kVillage);
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline const char *const kFinished = "Filled the tileset with good things at ";

}  // namespace run_fixture
