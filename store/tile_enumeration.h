#pragma once
// Tile enumeration over all tile sources: which tiles exist at a zoom, and
// the ordered, duplicate-free object list of one tile.

#include <set>
#include <vector>

#include "core/coordinates.h"
#include "core/output_object.h"
#include "store/tile_buckets.h"

// The OSM index and the shape store's index, in that order.
using TileSources = std::vector<const TileBuckets *>;

// Layer, z-order (signed), geometry type, attribute set, id: so one layer's
// objects are contiguous, and like objects adjacent for the tile writer's
// merging. Attribute sets compare by their contents (no set first), never by
// where they happen to be in memory, so that a tile's bytes do not depend on
// which thread interned a set first; the address only parts two distinct
// sets with equal contents, which interned sets never are.
bool attributeSetLess(const AttributeBundle *a, const AttributeBundle *b);

struct tileObjectLess {
  bool operator()(const OutputObjectHandle &a, const OutputObjectHandle &b) const {
    if (a->layer != b->layer) return a->layer < b->layer;
    if (a->z_order != b->z_order) return a->z_order < b->z_order;
    if (a->geometryKind != b->geometryKind) return a->geometryKind < b->geometryKind;
    if (a->attributeSet != b->attributeSet) return attributeSetLess(a->attributeSet.get(), b->attributeSet.get());
    return a->outputId < b->outputId;
  }
};

// Equal in the five fields of the order: one of the two is dropped as a
// duplicate, even when they are distinct objects.
bool sameTileObject(const OutputObject &a, const OutputObject &b);

std::set<TileXY> collectTileKeys(const TileSources &sources, unsigned zoom);

// The tiles that hold objects at each zoom from minzoom to maxzoom, entry i
// for zoom minzoom + i, each in key order: what collectTileKeys gives zoom
// by zoom, from one walk of each index instead of one per zoom.
std::vector<std::vector<TileXY>> collectTileKeysByZoom(const TileSources &sources, unsigned minzoom, unsigned maxzoom);

// The tile's objects in tileObjectLess order, duplicates removed. Objects
// equal in the five fields keep the order in which the sources list them
// (the first is kept), so the list does not depend on how the sort met them.
TileObjectList gatherTileObjects(const TileSources &sources, TileXY tile, unsigned zoom);
