#include "store/tile_enumeration.h"

#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>

bool sameTileObject(const OutputObject &a, const OutputObject &b) {
  return a.layer == b.layer && a.z_order == b.z_order && a.geometryKind == b.geometryKind &&
         a.attributeSet == b.attributeSet && a.outputId == b.outputId;
}

std::set<TileXY> collectTileKeys(const TileSources &sources, unsigned zoom) {
  std::set<TileXY> keys;
  for (const TileBuckets *source : sources) source->collectKeysAtZoom(zoom, keys);
  return keys;
}

TileObjectList gatherTileObjects(const TileSources &sources, TileXY tile, unsigned zoom) {
  TileObjectList objects;
  for (const TileBuckets *source : sources) source->collectObjectsForTile(tile, zoom, objects);
  boost::sort::pdqsort(objects.begin(), objects.end(), tileObjectLess());
  objects.erase(std::unique(objects.begin(), objects.end(),
                            [](const OutputObjectHandle &a, const OutputObjectHandle &b) {
                              return sameTileObject(*a, *b);
                            }),
                objects.end());
  return objects;
}
