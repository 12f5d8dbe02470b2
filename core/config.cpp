/*
 * Fills a Config from a parsed JSON document: zooms, compression, bounds, default view and the
 * table of layers. loadFromJson drives it, reading and checking the settings first and the layers
 * last, so no layer is added under settings that were refused. The small read helpers go through
 * member(), which makes an absent member and a null one look alike. A member of the wrong type
 * throws ConfigError, while a well-typed but unusable value ends the run through endRun. Layers
 * are added in document order, which fixes their indexes and decides which layers a later write_to
 * can name.
 */
#include "core/config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/coordinates.h"
#include "core/run_failure.h"

namespace {

// Shared by loadFromJson, for a missing or non-string member, and applyCompression, for an unknown
// word.
const char *const kCompressMessage = "\"compress\" should be any of \"gzip\",\"deflate\",\"none\" in JSON file.";

// An absent member reads as JSON null; both give the caller's default.
const rapidjson::Value *member(const rapidjson::Value &object, const char *name) {
  // FindMember needs a JSON object, so callers check IsObject before they come here. The returned
  // pointer points into the document and is good only as long as that is.
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

// Being noreturn lets the readers end on this call without a return value after it.
[[noreturn]] void wrongType(const char *name, const char *expected) {
  throw ConfigError(std::string("\"") + name + "\" should be " + expected);
}

// Takes whole numbers from -2147483648 to 4294967295; a number written as 14.0 is parsed as a
// double and refused. A basezoom or maxzoom of -1 becomes 4294967295 and then fails the
// kMaxTileZoom check in loadFromJson.
uint32_t readInteger(const rapidjson::Value &object, const char *name, uint32_t fallback) {
  const rapidjson::Value *value = member(object, name);
  if (!value) return fallback;
  if (value->IsInt()) return uint32_t(value->GetInt());  // negative values wrap, as unsigned zooms do
  if (value->IsUint()) return value->GetUint();
  wrongType(name, "an integer");
}

double readNumber(const rapidjson::Value &object, const char *name, double fallback) {
  const rapidjson::Value *value = member(object, name);
  if (!value) return fallback;
  if (!value->IsNumber()) wrongType(name, "a number");
  return value->GetDouble();
}

// Absent gives an empty string, so callers cannot tell the two apart. Passing the length keeps any
// zero bytes inside the text.
std::string readString(const rapidjson::Value &object, const char *name) {
  const rapidjson::Value *value = member(object, name);
  if (!value) return std::string();
  if (!value->IsString()) wrongType(name, "a string");
  return std::string(value->GetString(), value->GetStringLength());
}

// Unlike readString, an absent or null member is an error here; an empty string still passes.
std::string readRequiredString(const rapidjson::Value &object, const char *name) {
  const rapidjson::Value *value = member(object, name);
  if (!value || !value->IsString()) wrongType(name, "a string");
  return std::string(value->GetString(), value->GetStringLength());
}

// Only the literal true counts: 1 or "true" in quotes reads as false, with no error.
bool isTrue(const rapidjson::Value &object, const char *name) {
  const rapidjson::Value *value = member(object, name);
  return value && value->IsTrue();
}

// Elements 0 .. count-1 of an array that must hold at least that many numbers.
const rapidjson::Value &numberArray(const rapidjson::Value &value, const char *name, rapidjson::SizeType count) {
  // Elements past count are neither checked nor refused. Callers may use GetDouble on the first
  // count elements without testing them again.
  if (!value.IsArray() || value.Size() < count) wrongType(name, "an array of numbers");
  for (rapidjson::SizeType i = 0; i < count; ++i)
    if (!value[i].IsNumber()) wrongType(name, "an array of numbers");
  return value;
}

std::string formatFixed(double value) {
  // The first snprintf writes nothing and only returns the length; 4.9 gives "4.900000", so 8. The
  // second is told size + 1 because it also writes the terminator, which lands on the string's
  // own.
  const int length = std::snprintf(nullptr, 0, "%f", value);
  std::string text(std::size_t(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

// A box in the settings wins over one the caller brought in cropBox, and replaces it. With
// neither, the bounds in config stay as they were.
void readBoundingBox(Config &config, const rapidjson::Value &settings, bool &haveBounds, GeoBox &cropBox) {
  const rapidjson::Value *box = member(settings, "bounding_box");
  if (box) {
    const rapidjson::Value &values = numberArray(*box, "bounding_box", 4);
    // The array runs west, south, east, north. Its order is checked before config or cropBox is
    // touched.
    requireOrderedBoundingBox("settings bounding_box", values[0].GetDouble(), values[1].GetDouble(),
                              values[2].GetDouble(), values[3].GetDouble());
    config.boundsFromConfig = true;
    haveBounds = true;
    config.westLon = values[0].GetDouble();
    config.southLat = values[1].GetDouble();
    config.eastLon = values[2].GetDouble();
    config.northLat = values[3].GetDouble();
    // cropBox keeps projected latitudes while config keeps plain degrees, so the y values are
    // converted here and converted back in the branch below.
    cropBox = GeoBox(GeoPoint(config.westLon, projectLatitude(config.southLat)),
                     GeoPoint(config.eastLon, projectLatitude(config.northLat)));
  } else if (haveBounds) {
    config.westLon = cropBox.min_corner().x();
    config.eastLon = cropBox.max_corner().x();
    config.southLat = unprojectLatitude(cropBox.min_corner().y());
    config.northLat = unprojectLatitude(cropBox.max_corner().y());
  }
}

void readDefaultView(Config &config, const rapidjson::Value &settings) {
  const rapidjson::Value *view = member(settings, "default_view");
  if (!view) return;
  const rapidjson::Value &values = numberArray(*view, "default_view", 3);
  // numberArray has only shown that this is a number; a zoom written as 11.0 is refused. The array
  // [4.9, 52.4, 11] becomes "4.900000,52.400000,11".
  if (!values[2].IsInt64()) wrongType("default_view", "longitude, latitude and an integer zoom");
  config.default_view = formatFixed(values[0].GetDouble()) + "," + formatFixed(values[1].GetDouble()) + "," +
                        std::to_string(values[2].GetInt64());
}

void applyCompression(Config &config) {
  // An empty string is accepted and leaves both flags as config already had them.
  if (config.compress.empty()) return;
  if (config.compress == "gzip")
    config.useGzip = true;
  else if (config.compress == "deflate")
    config.useGzip = false;
  else if (config.compress == "none")
    config.compressTiles = false;
  else
    endRun(kCompressMessage, 1);
}

// Absent, null and false all leave both outputs untouched, true asks for all columns, and an array
// names them one by one, in order and with repeats kept.
void readSourceColumns(const rapidjson::Value &layer, std::vector<std::string> &columns, bool &allColumns) {
  const rapidjson::Value *value = member(layer, "source_columns");
  if (!value || value->IsFalse()) return;
  if (value->IsTrue()) {
    allColumns = true;
    return;
  }
  if (!value->IsArray()) wrongType("source_columns", "true, false or an array of strings");
  for (const rapidjson::Value &column : value->GetArray()) {
    if (!column.IsString()) wrongType("source_columns", "true, false or an array of strings");
    columns.emplace_back(column.GetString(), column.GetStringLength());
  }
}

// The members the reader (and, for metadata and filemetadata, the metadata
// writers) know. Any other is most likely a misspelling, such as "maxzom",
// which would silently leave its setting at the default.
const char *const kSettingsMembers[] = {"basezoom",      "minzoom",      "maxzoom",  "include_ids", "compress",
                                        "combine_below", "mvt_version",  "name",     "version",     "description",
                                        "bounding_box",  "default_view", "metadata", "filemetadata"};
// A member that readLayer learns to read belongs here too, or using it prints the unknown-member
// warning.
const char *const kLayerMembers[] = {"minzoom",        "maxzoom",
                                     "write_to",       "simplify_below",
                                     "simplify_level", "simplify_length",
                                     "simplify_ratio", "filter_below",
                                     "filter_area",    "combine_polygons_below",
                                     "source",         "source_columns",
                                     "index",          "index_column"};

// Taking the array by reference lets Count follow from the list, so names can be added without
// changing a number elsewhere.
template <std::size_t Count>
void warnOfUnknownMembers(const rapidjson::Value &object, const char *const (&known)[Count], const std::string &where) {
  for (const auto &entry : object.GetObject()) {
    const std::string name(entry.name.GetString(), entry.name.GetStringLength());
    // One side of the comparison is a std::string, so names are compared by their text and not by
    // pointer.
    if (std::find(std::begin(known), std::end(known), name) == std::end(known))
      std::cerr << "Warning: unknown member \"" << name << "\" in " << where << " is ignored" << std::endl;
  }
}

void readLayer(LayerTable &table, const std::string &name, const rapidjson::Value &layer) {
  if (!layer.IsObject()) throw ConfigError("layer \"" + name + "\" should be an object");
  warnOfUnknownMembers(layer, kLayerMembers, "layer \"" + name + "\"");
  const uint32_t minzoom = readInteger(layer, "minzoom", 0);
  const uint32_t maxzoom = readInteger(layer, "maxzoom", 0);
  const bool hasWriteTo = layer.HasMember("write_to");
  const std::string writeTo = readString(layer, "write_to");
  std::vector<std::string> columns;
  bool allColumns = false;
  readSourceColumns(layer, columns, allColumns);

  // The remaining members are read while the arguments are built, before addLayer is entered, so a
  // wrong type among them leaves the table unchanged.
  table.addLayer(name, minzoom, maxzoom, readInteger(layer, "simplify_below", 0),
                 readNumber(layer, "simplify_level", 0.01), readNumber(layer, "simplify_length", 0.0),
                 readNumber(layer, "simplify_ratio", 2.0), readInteger(layer, "filter_below", 0),
                 readNumber(layer, "filter_area", 0.5), readInteger(layer, "combine_polygons_below", 0),
                 readString(layer, "source"), std::move(columns), allColumns, isTrue(layer, "index"),
                 readString(layer, "index_column"), writeTo);

  std::cout << "Layer " << name << " (z" << minzoom << "-" << maxzoom << ")";
  if (hasWriteTo) std::cout << " -> " << writeTo;
  std::cout << std::endl;
}

void readLayers(Config &config, const rapidjson::Value &root) {
  const rapidjson::Value *layers = member(root, "layers");
  if (!layers) return;
  if (!layers->IsObject()) throw ConfigError("\"layers\" should be an object");
  // Counted before the first layer is read, so an oversized list adds none.
  if (layers->MemberCount() > kMaxLayers)
    endRun("Too many layers: at most " + std::to_string(kMaxLayers) + " layers can be configured.", 1);
  for (const auto &entry : layers->GetObject())
    readLayer(config.layerTable, std::string(entry.name.GetString(), entry.name.GetStringLength()), entry.value);
}

}  // namespace

void requireOrderedBoundingBox(const std::string &source, double west, double south, double east, double north) {
  // Both comparisons are strict, so a box with no width or height is refused, and so is one
  // crossing the 180 degree meridian, such as west 170 with east -170. A NaN fails too, since it
  // compares false.
  if (west < east && south < north) return;
  std::ostringstream message;
  message << source << " " << west << "," << south << "," << east << "," << north
          << " is not minlon,minlat,maxlon,maxlat: west must be less than east and south less than north";
  endRun(message.str(), 1);
}

// Several neighbouring parameters share a type, so two zooms or two simplify values passed in the
// wrong order would still compile.
uint32_t LayerTable::addLayer(std::string name, uint32_t minzoom, uint32_t maxzoom, uint32_t simplify_below,
                              double simplify_level, double simplify_length, double simplify_ratio,
                              uint32_t filter_below, double filter_area, uint32_t combine_polygons_below,
                              std::string source, std::vector<std::string> source_columns, bool allColumns,
                              bool hasIndex, std::string index_column, const std::string &write_to) {
  LayerSpec spec;
  spec.name = std::move(name);
  spec.minzoom = minzoom;
  spec.maxzoom = maxzoom;
  spec.simplify_below = simplify_below;
  spec.simplify_level = simplify_level;
  spec.simplify_length = simplify_length;
  spec.simplify_ratio = simplify_ratio;
  spec.filter_below = filter_below;
  spec.filter_area = filter_area;
  spec.combine_polygons_below = combine_polygons_below;
  spec.source = std::move(source);
  spec.source_columns = std::move(source_columns);
  spec.allColumns = allColumns;
  spec.hasIndex = hasIndex;
  spec.index_column = std::move(index_column);
  return addLayer(std::move(spec), write_to);
}

uint32_t LayerTable::addLayer(LayerSpec spec, const std::string &write_to) {
  // Copied first, because the spec is moved from on the next line.
  std::string name = spec.name;
  specs.push_back(std::move(spec));

  const uint32_t index = uint32_t(specs.size() - 1);
  // If a name is repeated, both specs remain but the later index is the one found by name.
  indexByName[std::move(name)] = index;

  // Without write_to the layer opens an output group of its own.
  if (write_to.empty()) {
    outputGroups.push_back(OutputGroup{index});
    return index;
  }
  // Layers further down the document are not registered yet, so naming one throws.
  auto leader = indexByName.find(write_to);
  if (leader == indexByName.end())
    throw std::out_of_range("ERROR: addLayer(): the layer to write, named as \"" + write_to + "\", doesn't exist.");
  // A group is known by its first index. With water as 0, water_detail as 1 writing to water, and
  // roads as 2, the groups end as {0, 1} and {2}.
  for (OutputGroup &group : outputGroups)
    if (group.front() == leader->second) group.push_back(index);
  return index;
}

// The order is west, east, south, north, unlike requireOrderedBoundingBox. Bounds only grow: 4 to
// 6 widened by 5 to 8 gives 4 to 8.
void Config::widenBounds(double west, double east, double south, double north) {
  if (west < westLon) westLon = west;
  if (east > eastLon) eastLon = east;
  if (south < southLat) southLat = south;
  if (north > northLat) northLat = north;
}

void loadFromJson(Config &config, const rapidjson::Value &document, bool &haveBounds, GeoBox &cropBox) {
  if (!document.IsObject()) throw ConfigError("the configuration should be a JSON object");
  // Stands in for missing settings so the same checks run; such a document then stops at the
  // compress check.
  static const rapidjson::Value kNoSettings(rapidjson::kObjectType);
  const rapidjson::Value *settingsMember = member(document, "settings");
  if (settingsMember && !settingsMember->IsObject()) throw ConfigError("\"settings\" should be an object");
  const rapidjson::Value &settings = settingsMember ? *settingsMember : kNoSettings;
  warnOfUnknownMembers(settings, kSettingsMembers, "settings");

  config.basezoom = readInteger(settings, "basezoom", 0);
  config.minzoom = readInteger(settings, "minzoom", 0);
  config.maxzoom = readInteger(settings, "maxzoom", 0);
  config.include_ids = isTrue(settings, "include_ids");

  const rapidjson::Value *compress = member(settings, "compress");
  // Only presence and type are tested here; applyCompression judges the word itself later.
  if (!compress || !compress->IsString()) endRun(kCompressMessage, 1);
  if (config.maxzoom > kMaxTileZoom)
    endRun("Compile gravelkin with -DFAT_TILE_INDEX to enable tile output at zoom level 17 or greater", 1);
  // The tile index holds 16-bit tile coordinates at the base zoom too.
  if (config.basezoom > kMaxTileZoom)
    endRun("basezoom must be 16 or smaller: the tile index cannot hold deeper tiles.", 1);
  config.compress.assign(compress->GetString(), compress->GetStringLength());

  config.combine_below = readInteger(settings, "combine_below", 0);
  config.mvt_version = readInteger(settings, "mvt_version", 2);
  config.name = readRequiredString(settings, "name");
  config.version = readRequiredString(settings, "version");
  config.description = readRequiredString(settings, "description");

  // Read later by the metadata writers; their shape is checked now, before any tile is written.
  for (const char *name : {"metadata", "filemetadata"}) {
    const rapidjson::Value *value = member(settings, name);
    if (value && !value->IsObject()) wrongType(name, "an object");
  }
  readBoundingBox(config, settings, haveBounds, cropBox);
  readDefaultView(config, settings);

  // Equal zooms are allowed. Both were already held to kMaxTileZoom above.
  if (config.maxzoom > config.basezoom) endRun("maxzoom must be the same or smaller than basezoom.", 1);
  applyCompression(config);
  readLayers(config, document);
}
