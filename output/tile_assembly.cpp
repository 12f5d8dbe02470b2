#include "output/tile_assembly.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "core/compression.h"
#include "core/invariant.h"
#include "core/tile_grid.h"
#include "core/verbose.h"
#include "output/clipping.h"
#include "output/combining.h"
#include "output/feature_tags.h"
#include "output/geometry_encoder.h"
#include "output/geometry_failure.h"
#include "output/shared_data.h"
#include "output/tile_file.h"
#include "store/stored_geometry.h"

namespace {

// Positive-area overlap with the configured box, in longitude and latitude.
bool overlapsConfiguredBounds(const Config &config, const TileBounds &bounds) {
  return !(bounds.lonLeft >= config.eastLon || config.westLon >= bounds.lonRight ||
           bounds.latBottom >= config.northLat || config.southLat >= bounds.latTop);
}

// Reads the tile stored at this position back, so new features join it. A
// stored tile that does not decode is reported and replaced by an empty one.
void loadStoredTile(const SharedData &shared, TileXY tile, uint32_t zoom, vector_tile::Tile &tileMessage) {
  const Config &config = shared.config;
  std::string stored;
  bool found = false;
  try {
    found = shared.tileDb.fetchDecodedTile(stored, int(zoom), tile.x, tile.y, config.compressTiles, config.useGzip);
  } catch (const StoredTileDecodeError &e) {
    std::cerr << "Couldn't merge: " << e.what() << "; the tile is written without it" << std::endl;
    return;
  }
  if (found && !tileMessage.ParseFromString(stored)) {
    std::cerr << "Couldn't merge: stored tile " << zoom << "/" << tile.x << "/" << tile.y
              << " does not parse; the tile is written without it" << std::endl;
    tileMessage.Clear();
  }
}

// The objects of one configured layer form one run of the sorted list.
std::pair<TileObjectIterator, TileObjectIterator> layerRun(const TileObjectList &objects, uint32_t layerIndex) {
  struct ByLayer {
    bool operator()(const OutputObjectHandle &o, uint32_t layer) const { return o->layer < layer; }
    bool operator()(uint32_t layer, const OutputObjectHandle &o) const { return layer < o->layer; }
  };
  return std::equal_range(objects.begin(), objects.end(), uint8_t(layerIndex), ByLayer());
}

void encodeStoredPoint(const OutputObject &object, const TileBounds &bounds, vector_tile::Tile_Feature &feature) {
  // Written at its stored position, without a test against the tile.
  const GeoPoint point = storedPointDegrees(*static_cast<const GeoPoint *>(object.geometry));
  feature.add_geometry(kMoveToOnce);
  feature.add_geometry(zigzagEncode(tileGridX(bounds, point.x())));
  feature.add_geometry(zigzagEncode(tileGridY(bounds, point.y())));
  feature.set_type(vector_tile::Tile_GeomType_POINT);
}

void finishFeature(const OutputObject &object, const SharedData &shared, uint32_t zoom, TileKeyTable &keyTable,
                   TileValueTable &valueTable, vector_tile::Tile_Feature &feature) {
  appendFeatureTags(object, keyTable, valueTable, feature, uint8_t(zoom));
  if (shared.config.include_ids) feature.set_id(object.outputId);
}

// Clips (and at low zooms merges) one line or polygon object and encodes it.
// position may advance over the objects merged into it.
void emitClippedShape(TileObjectIterator &position, TileObjectIterator last, const SharedData &shared,
                     const LayerZoomRules &rules, uint32_t zoom, const TileBounds &bounds,
                     vector_tile::Tile_Layer &layer, TileKeyTable &keyTable, TileValueTable &valueTable) {
  const OutputObject &first = **position;
  GeoShape shape;
  try {
    shape = clipObjectGeometry(first, bounds);
  } catch (const std::out_of_range &e) {
    if (verboseOutput)
      std::cerr << "Error while processing geometry " << first.geometryKind << "," << first.outputId << "," << e.what()
                << std::endl;
    return;
  }
  if (first.geometryKind == OutputGeometryType::POLYGON) {
    GeoMultiPolygon &polygons = boost::get<GeoMultiPolygon>(shape);
    if (rules.minPolygonArea > 0 && rules.minPolygonArea > boost::geometry::area(polygons)) return;
    if (rules.combinePolygons) absorbMatchingPolygons(position, last, bounds, polygons);
  } else if (zoom < shared.config.combine_below) {
    GeoMultiLine &lines = boost::get<GeoMultiLine>(shape);
    absorbMatchingLines(position, last, bounds, lines);
    shape = chainLineParts(lines);
  }

  vector_tile::Tile_Feature &feature = *layer.add_features();
  GeometryCommandEncoder encoder(bounds, feature, rules.simplifyTolerance);
  boost::apply_visitor(encoder, shape);
  if (verboseOutput && encoder.leftOutInvalidParts()) {
    // One write, so that lines of different workers stay whole.
    std::cerr << ("Invalid polygon parts left out of object " + std::to_string(first.outputId) + " in layer " +
                  shared.layerTable.specs[first.layer].name + " at zoom " + std::to_string(zoom) + "\n");
  }
  if (feature.geometry_size() == 0) {
    layer.mutable_features()->RemoveLast();
    return;
  }
  finishFeature(**position, shared, zoom, keyTable, valueTable, feature);
}

// The position of the first layer named name, its keys and values preloaded
// into the tables; a new layer at the end when there is none.
int reusedLayerPosition(vector_tile::Tile &tileMessage, const std::string &name, TileKeyTable &keyTable,
                        TileValueTable &valueTable) {
  for (int i = 0; i < tileMessage.layers_size(); ++i) {
    const vector_tile::Tile_Layer &layer = tileMessage.layers(i);
    if (layer.name() != name) continue;
    keyTable.assign(layer.keys().begin(), layer.keys().end());
    for (const vector_tile::Tile_Value &value : layer.values()) valueTable.append(value);
    return i;
  }
  tileMessage.add_layers();
  return tileMessage.layers_size() - 1;
}

// A geometry-library failure on one object (while snapping or simplifying,
// say) skips that object with a report instead of ending the run.
void emitShapeObject(TileObjectIterator &position, TileObjectIterator last, const SharedData &shared,
                     const LayerZoomRules &rules, uint32_t zoom, const TileBounds &bounds,
                     vector_tile::Tile_Layer &layer, TileKeyTable &keyTable, TileValueTable &valueTable) {
  const int featuresBefore = layer.features_size();
  try {
    emitClippedShape(position, last, shared, rules, zoom, bounds, layer, keyTable, valueTable);
  } catch (...) {
    const OutputObject &failed = **position;
    if (!reportGeometryFailure(failed.geometryKind, failed.outputId)) throw;
    while (layer.features_size() > featuresBefore) layer.mutable_features()->RemoveLast();
  }
}

std::string serializedTile(const SharedData &shared, const vector_tile::Tile &tileMessage) {
  std::string bytes = tileMessage.SerializeAsString();
  if (shared.config.compressTiles) bytes = compressBuffer(bytes, shared.config.useGzip);
  return bytes;
}

}  // namespace

bool emitTile(const SharedData &shared, const TileObjectList &objects, TileXY tile, uint32_t zoom) {
  const TileBounds bounds(tile, zoom);
  const Config &config = shared.config;
  if (config.boundsFromConfig && !overlapsConfiguredBounds(config, bounds)) return true;

  vector_tile::Tile tileMessage;
  if (shared.mergeExisting) loadStoredTile(shared, tile, zoom, tileMessage);
  for (const OutputGroup &group : shared.layerTable.outputGroups)
    emitLayerGroup(objects, tile, zoom, tileMessage, bounds, group, shared);

  const std::string bytes = serializedTile(shared, tileMessage);
  if (shared.toMbtiles) {
    shared.tileDb.putTile(int(zoom), tile.x, tile.y, bytes);
    return true;
  }
  return writeTileFile(shared.outputTarget, zoom, tile, bytes);
}

vector_tile::Tile_Layer *reuseMergedLayer(vector_tile::Tile &tileMessage, const std::string &name, TileKeyTable &keyTable,
                                          TileValueTable &valueTable) {
  return tileMessage.mutable_layers(reusedLayerPosition(tileMessage, name, keyTable, valueTable));
}

void emitLayerGroup(const TileObjectList &objects, TileXY tile, uint32_t zoom, vector_tile::Tile &tileMessage,
                    const TileBounds &bounds, const OutputGroup &group, const SharedData &shared) {
  const std::vector<LayerSpec> &specs = shared.layerTable.specs;
  GRAVELKIN_ASSERT(!group.empty(), "every output group leads with a layer");
  const std::string &name = specs[group.front()].name;
  TileKeyTable keyTable;
  TileValueTable valueTable;
  // Reusing a layer of the same name also when not merging: two groups led by
  // layers of one name must still give one tile layer.
  const int position = reusedLayerPosition(tileMessage, name, keyTable, valueTable);
  vector_tile::Tile_Layer *layer = tileMessage.mutable_layers(position);

  for (uint32_t layerIndex : group) {
    const LayerSpec &spec = specs[layerIndex];
    if (zoom < spec.minzoom || zoom > spec.maxzoom) continue;
    const LayerZoomRules rules(spec, tile, zoom);
    const auto [first, last] = layerRun(objects, layerIndex);
    emitLayerObjects(first, last, shared, rules, zoom, bounds, *layer, keyTable, valueTable);
  }

  if (layer->features_size() == 0) {
    tileMessage.mutable_layers()->DeleteSubrange(position, 1);
    return;
  }
  layer->set_name(name);
  layer->set_version(shared.config.mvt_version);
  layer->set_extent(kTileExtent);
  for (std::size_t i = std::size_t(layer->keys_size()); i < keyTable.size(); ++i) layer->add_keys(keyTable[i]);
  for (std::size_t i = std::size_t(layer->values_size()); i < valueTable.size(); ++i)
    *layer->add_values() = valueTable[i];
}

void emitLayerObjects(TileObjectIterator first, TileObjectIterator last, const SharedData &shared,
                      const LayerZoomRules &rules, uint32_t zoom, const TileBounds &bounds,
                      vector_tile::Tile_Layer &layer, TileKeyTable &keyTable, TileValueTable &valueTable) {
  for (TileObjectIterator position = first; position != last; ++position) {
    const OutputObject &object = **position;
    if (zoom < object.minimumZoom) continue;
    if (object.geometryKind == OutputGeometryType::POINT) {
      vector_tile::Tile_Feature &feature = *layer.add_features();
      encodeStoredPoint(object, bounds, feature);
      finishFeature(object, shared, zoom, keyTable, valueTable, feature);
    } else {
      emitShapeObject(position, last, shared, rules, zoom, bounds, layer, keyTable, valueTable);
    }
  }
}
