#pragma once
// The run's configuration as read from the JSON file: the settings and the
// table of output layers with their output groups.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "core/json.h"

// The kind of the value a script last set for an attribute name of a layer.
enum AttributeKind : uint32_t { AttributeKindString = 0, AttributeKindNumber = 1, AttributeKindBoolean = 2 };

// Output objects store the layer index in 8 bits.
constexpr std::size_t kMaxLayers = 256;

// A configuration member of the wrong shape or type. The driver reports every
// such failure with one fixed message.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LayerSpec {
  std::string name;
  uint32_t minzoom = 0;
  uint32_t maxzoom = 0;
  uint32_t simplify_below = 0;
  double simplify_level = 0.01;
  double simplify_length = 0.0;
  double simplify_ratio = 2.0;
  uint32_t filter_below = 0;
  double filter_area = 0.5;
  uint32_t combine_polygons_below = 0;
  std::string source;
  std::vector<std::string> source_columns;
  bool allColumns = false;
  bool hasIndex = false;
  std::string index_column;
  std::map<std::string, uint32_t> attributeKinds;
};

// The layers written into one vector tile layer; the first leads and names it.
using OutputGroup = std::vector<uint32_t>;

class LayerTable {
 public:
  std::vector<LayerSpec> specs;
  std::map<std::string, uint32_t> indexByName;
  std::vector<OutputGroup> outputGroups;

  // Appends a layer and files it into the output groups. A write_to that names
  // no layer throws std::out_of_range (the layer stays, in no group).
  uint32_t addLayer(std::string name, uint32_t minzoom, uint32_t maxzoom, uint32_t simplify_below,
                    double simplify_level, double simplify_length, double simplify_ratio, uint32_t filter_below,
                    double filter_area, uint32_t combine_polygons_below, std::string source,
                    std::vector<std::string> source_columns, bool allColumns, bool hasIndex, std::string index_column,
                    const std::string &write_to);
  // The same for a spec whose fields are set by name; write_to names the
  // earlier layer whose tile layer it joins, or is empty.
  uint32_t addLayer(LayerSpec spec, const std::string &write_to = "");
};

class Config {
 public:
  virtual ~Config() = default;

  LayerTable layerTable;
  uint32_t basezoom = 0;
  uint32_t minzoom = 0;
  uint32_t maxzoom = 0;
  uint32_t mvt_version = 2;
  uint32_t combine_below = 0;
  bool include_ids = false;
  bool compressTiles = true;
  bool useGzip = true;
  std::string compress;
  bool boundsFromConfig = false;
  // The whole world until a bounding box is known.
  double westLon = -180.0;
  double southLat = -kMercatorLatitudeLimit;
  double eastLon = 180.0;
  double northLat = kMercatorLatitudeLimit;
  std::string name;
  std::string version;
  std::string description;
  std::string default_view;

  // Widens the bounds to include the given box; on a tie the stored value stays.
  void widenBounds(double west, double east, double south, double north);
};

// Fills config from the parsed document. haveBounds and cropBox hold the box
// the driver already knows; a settings.bounding_box replaces them. The reader's
// own checks end the run with their message and status 1 (endRun); any other failure
// throws (ConfigError, std::out_of_range).
void loadFromJson(Config &config, const rapidjson::Value &document, bool &haveBounds, GeoBox &cropBox);

// A box given as minlon, minlat, maxlon, maxlat must have west < east and
// south < north: an inverted box would write tiles with inverted bounds.
// Otherwise ends the run with a message naming `source` and the box, status 1.
void requireOrderedBoundingBox(const std::string &source, double west, double south, double east, double north);
