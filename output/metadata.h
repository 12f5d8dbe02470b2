#pragma once
// The description of a finished tile set: the MBTiles metadata rows, or
// metadata.json beside a z/x/y.pbf tree. Both carry the same vector_layers
// array, built from the layer table and the attribute kinds the script set.

#include <stdexcept>
#include <string>

#include "core/config.h"
#include "core/json.h"

class SharedData;

// metadata.json could not be written.
struct MetadataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One object per configured layer: "id", "fields", "minzoom", "maxzoom".
rapidjson::Value writeVectorLayers(const LayerTable &layers, rapidjson::Document::AllocatorType &allocator);

// Compact JSON of {"vector_layers": [...]}.
std::string vectorLayersJsonText(const LayerTable &layers);

// The rows written as soon as the output database is open: name, type,
// version, description, format, minzoom, maxzoom, center (when a default view
// is set) and bounds, widened first by the stored bounds when merging.
void writeOpeningMetadata(SharedData &shared);

// After the last tile: the json row, the rows of settings.metadata and the
// unique tile index.
void finishDatabaseMetadata(const rapidjson::Value &configDocument, SharedData &shared, const LayerTable &layers);

// After the last tile of a directory run: OUTPUT/metadata.json. Throws
// MetadataError when the file cannot be written.
void emitMetadataJson(const rapidjson::Value &configDocument, SharedData &shared, const LayerTable &layers);
