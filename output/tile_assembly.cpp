/*
 * Builds one vector tile in memory and hands its bytes to the database or to a file. A tile
 * outside the configured box ends early; otherwise the message starts empty or from the stored
 * tile, and each output group then fills one layer of it. Key and value tables are loaded from a
 * reused layer before features go in, because features refer to table positions. Serialising comes
 * last, once each group has finished or dropped its layer.
 */
#include "output/tile_assembly.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "core/compression.h"
#include "core/invariant.h"
#include "output/shared_data.h"
#include "output/tile_file.h"

namespace {

// Positive-area overlap with the configured box, in longitude and latitude.
bool overlapsConfiguredBounds(const Config &config, const TileBounds &bounds) {
  // Touching edges do not count: with westLon 5 and eastLon 10, a tile whose lonLeft is 10 is
  // outside, since 10 >= 10.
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
  // A tile that is not found leaves the message empty, which is the normal start for a new
  // position.
  if (found && !tileMessage.ParseFromString(stored)) {
    std::cerr << "Couldn't merge: stored tile " << zoom << "/" << tile.x << "/" << tile.y
              << " does not parse; the tile is written without it" << std::endl;
    // A failed parse can leave some fields filled in, so they are dropped before new layers are
    // added.
    tileMessage.Clear();
  }
}

// The objects of one configured layer form one run of the sorted list.
std::pair<TileObjectIterator, TileObjectIterator> layerRun(const TileObjectList &objects, uint32_t layerIndex) {
  // The search compares an object with a layer number in both orders, hence two overloads. A layer
  // without objects gives an empty range.
  struct ByLayer {
    bool operator()(const OutputObjectHandle &o, uint32_t layer) const { return o->layer < layer; }
    bool operator()(uint32_t layer, const OutputObjectHandle &o) const { return layer < o->layer; }
  };
  return std::equal_range(objects.begin(), objects.end(), uint8_t(layerIndex), ByLayer());
}

// The position of the first layer named name, its keys and values preloaded
// into the tables; a new layer at the end when there is none.
int reusedLayerPosition(vector_tile::Tile &tileMessage, const std::string &name, TileKeyTable &keyTable,
                        TileValueTable &valueTable) {
  for (int i = 0; i < tileMessage.layers_size(); ++i) {
    const vector_tile::Tile_Layer &layer = tileMessage.layers(i);
    if (layer.name() != name) continue;
    // Stored order is kept, so table positions match the indexes that the layer's existing
    // features already use; finishing the builder then appends only the entries beyond those
    // already in the layer.
    keyTable.assign(layer.keys().begin(), layer.keys().end());
    for (const vector_tile::Tile_Value &value : layer.values()) valueTable.append(value);
    return i;
  }
  tileMessage.add_layers();
  return tileMessage.layers_size() - 1;
}

std::string serializedTile(const SharedData &shared, const vector_tile::Tile &tileMessage) {
  std::string bytes = tileMessage.SerializeAsString();
  // The same two settings are passed when a stored tile is read back for merging.
  if (shared.config.compressTiles) bytes = compressBuffer(bytes, shared.config.useGzip);
  return bytes;
}

}  // namespace

bool emitTile(const SharedData &shared, const TileObjectList &objects, TileXY tile, uint32_t zoom,
              const WorkSharing *sharing) {
  const TileBounds bounds(tile, zoom);
  const Config &config = shared.config;
  // A skipped tile counts as success, because false is kept for a failed file write.
  if (config.boundsFromConfig && !overlapsConfiguredBounds(config, bounds)) return true;

  vector_tile::Tile tileMessage;
  if (shared.mergeExisting) loadStoredTile(shared, tile, zoom, tileMessage);
  for (const OutputGroup &group : shared.layerTable.outputGroups)
    emitLayerGroup(objects, tile, zoom, tileMessage, bounds, group, shared, sharing);

  const std::string bytes = serializedTile(shared, tileMessage);
  if (shared.toMbtiles) {
    shared.tileDb.putTile(int(zoom), tile.x, tile.y, bytes);
    return true;
  }
  return writeTileFile(shared.outputTarget, zoom, tile, bytes);
}

vector_tile::Tile_Layer *reuseMergedLayer(vector_tile::Tile &tileMessage, const std::string &name,
                                          TileKeyTable &keyTable, TileValueTable &valueTable) {
  return tileMessage.mutable_layers(reusedLayerPosition(tileMessage, name, keyTable, valueTable));
}

void emitLayerGroup(const TileObjectList &objects, TileXY tile, uint32_t zoom, vector_tile::Tile &tileMessage,
                    const TileBounds &bounds, const OutputGroup &group, const SharedData &shared,
                    const WorkSharing *sharing) {
  const std::vector<LayerSpec> &specs = shared.layerTable.specs;
  GRAVELKIN_ASSERT(!group.empty(), "every output group leads with a layer");
  const std::string &name = specs[group.front()].name;
  TileKeyTable keyTable;
  TileValueTable valueTable;
  // Reusing a layer of the same name also when not merging: two groups led by
  // layers of one name must still give one tile layer.
  const int position = reusedLayerPosition(tileMessage, name, keyTable, valueTable);
  // The builder writes straight into the layer inside tileMessage, so the message must outlive it.
  // The position is kept as well, for removing the layer by index below.
  TileLayerBuilder builder(shared, bounds, zoom, *tileMessage.mutable_layers(position), std::move(keyTable),
                           std::move(valueTable), sharing);

  for (uint32_t layerIndex : group) {
    const LayerSpec &spec = specs[layerIndex];
    // Both ends are inclusive: with minzoom 12 and maxzoom 14, zooms 12 and 14 are built, 11 and
    // 15 are not. The other layers of the group still go in.
    if (zoom < spec.minzoom || zoom > spec.maxzoom) continue;
    const LayerZoomRules rules(spec, tile, zoom);
    const auto [first, last] = layerRun(objects, layerIndex);
    builder.addObjects(first, last, rules);
  }

  // Features read back from a stored tile count too, so a reused layer that gains nothing new is
  // still kept. A layer without any features is removed, including the one just added for this
  // group.
  if (builder.empty()) {
    tileMessage.mutable_layers()->DeleteSubrange(position, 1);
    return;
  }
  builder.finish(name);
}

void emitLayerObjects(TileObjectIterator first, TileObjectIterator last, const SharedData &shared,
                      const LayerZoomRules &rules, uint32_t zoom, const TileBounds &bounds,
                      vector_tile::Tile_Layer &layer, TileKeyTable &keyTable, TileValueTable &valueTable) {
  // No work sharing is passed, so the objects are built on the calling thread. The tables are
  // moved in and must be handed back afterwards, or the caller would lose the entries that the new
  // features refer to. The layer's name, keys and values are not written here.
  TileLayerBuilder builder(shared, bounds, zoom, layer, std::move(keyTable), std::move(valueTable));
  builder.addObjects(first, last, rules);
  builder.releaseTables(keyTable, valueTable);
}
