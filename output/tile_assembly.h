#pragma once
// One tile from its object list: one vector tile layer per output group,
// features clipped, merged and encoded, then stored in the MBTiles database
// or written as OUTPUT/z/x/y.pbf.

#include <cstdint>
#include <string>
#include <vector>

#include "core/coordinates.h"
#include "output/feature_tags.h"
#include "output/layer_zoom_rules.h"
#include "output/tile_layer_builder.h"
#include "store/tile_buckets.h"
#include "vector_tile.pb.h"

class SharedData;

// Builds and stores the tile. objects is the tile's sorted, de-duplicated
// list. Returns false only when the tile's file could not be written. With
// sharing, large layers are built on idle workers too (the bytes are the
// same).
bool emitTile(const SharedData &shared, const TileObjectList &objects, TileXY tile, uint32_t zoom,
              const WorkSharing *sharing = nullptr);

// Adds (or fills, or drops) the tile layer of one output group.
void emitLayerGroup(const TileObjectList &objects, TileXY tile, uint32_t zoom, vector_tile::Tile &tileMessage,
                    const TileBounds &bounds, const OutputGroup &group, const SharedData &shared,
                    const WorkSharing *sharing = nullptr);

// The first layer of the tile named name, its keys and values preloaded into
// the tables; a new layer when there is none.
vector_tile::Tile_Layer *reuseMergedLayer(vector_tile::Tile &tileMessage, const std::string &name,
                                          TileKeyTable &keyTable, TileValueTable &valueTable);

// Turns the objects [first, last) of one configured layer into features.
void emitLayerObjects(TileObjectIterator first, TileObjectIterator last, const SharedData &shared,
                      const LayerZoomRules &rules, uint32_t zoom, const TileBounds &bounds,
                      vector_tile::Tile_Layer &layer, TileKeyTable &keyTable, TileValueTable &valueTable);
