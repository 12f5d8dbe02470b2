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

std::vector<std::vector<TileXY>> collectTileKeysByZoom(const TileSources &sources, unsigned minzoom,
                                                       unsigned maxzoom) {
  if (minzoom > maxzoom) return {};
  std::vector<std::vector<TileXY>> keysByZoom(maxzoom - minzoom + 1);
  for (const TileBuckets *source : sources) source->appendKeysAtZooms(minzoom, maxzoom, keysByZoom);
  // Each index appends its keys in order: only a second index's keys can
  // come out of order or repeat one of the first's.
  const auto notAscending = [](TileXY a, TileXY b) { return !(a < b); };
  for (std::vector<TileXY> &keys : keysByZoom) {
    if (std::adjacent_find(keys.begin(), keys.end(), notAscending) == keys.end()) continue;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  return keysByZoom;
}

namespace {

// The five fields of tileObjectLess copied out of the objects, so that the
// sort of a large list compares without following a pointer per comparison.
struct TileObjectKey {
  uint32_t head;  // layer, z-order (offset to unsigned), geometry type
  const AttributeBundle *attributes;
  uint64_t outputId;
  OutputObject *object;

  explicit TileObjectKey(OutputObject &object_)
      : head(uint32_t(object_.layer) << 16 | uint32_t(int(object_.z_order) + 128) << 8 |
             uint32_t(object_.geometryKind)),
        attributes(object_.attributeSet.get()),
        outputId(object_.outputId),
        object(&object_) {}

  bool operator<(const TileObjectKey &other) const {
    if (head != other.head) return head < other.head;
    if (attributes != other.attributes) return std::less<const AttributeBundle *>()(attributes, other.attributes);
    return outputId < other.outputId;
  }
  bool sameObjectAs(const TileObjectKey &other) const {
    return head == other.head && attributes == other.attributes && outputId == other.outputId;
  }
};

}  // namespace

TileObjectList gatherTileObjects(const TileSources &sources, TileXY tile, unsigned zoom) {
  // Keys are taken while each object is at hand anyway, so a large list
  // reads every object once. They hold plain pointers, which the indexes
  // keep alive: only the objects that stay in the list are counted, not
  // every placement met on the way (at low zooms one object is met in many
  // base tiles, and tiles on other threads count the same objects).
  std::vector<TileObjectKey> keys;
  for (const TileBuckets *source : sources)
    source->forEachObjectForTile(tile, zoom, [&](const OutputObjectHandle &object) { keys.emplace_back(*object); });
  boost::sort::pdqsort(keys.begin(), keys.end());
  TileObjectList ordered;
  ordered.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (i == 0 || !keys[i].sameObjectAs(keys[i - 1])) ordered.emplace_back(keys[i].object);
  return ordered;
}
