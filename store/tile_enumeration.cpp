#include "store/tile_enumeration.h"

#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <functional>

#include "core/attribute_store.h"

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

bool attributeSetLess(const AttributeBundle *a, const AttributeBundle *b) {
  if (a == b) return false;
  if (!a || !b) return !a;
  if (bundle_less()(*a, *b)) return true;
  if (bundle_less()(*b, *a)) return false;
  return std::less<const AttributeBundle *>()(a, b);
}

namespace {

// The fields of tileObjectLess copied out of the objects, so that the sort
// of a large list compares without following a pointer per comparison. The
// attribute set enters as its rank among the tile's sets.
struct TileObjectKey {
  uint64_t head;  // layer, z-order (offset to unsigned), geometry type, attribute set rank
  uint64_t outputId;
  uint32_t position;  // in the order the sources list the objects
  OutputObject *object;

  static uint64_t headOf(const OutputObject &object) {
    return uint64_t(uint32_t(object.layer) << 16 | uint32_t(int(object.z_order) + 128) << 8 |
                    uint32_t(object.geometryKind))
           << 32;
  }

  bool operator<(const TileObjectKey &other) const {
    if (head != other.head) return head < other.head;
    if (outputId != other.outputId) return outputId < other.outputId;
    return position < other.position;
  }
  bool sameObjectAs(const TileObjectKey &other) const { return head == other.head && outputId == other.outputId; }
};

// Puts each key's attribute set rank (in attributeSetLess order among the
// distinct sets of the tile) into the low half of its head. The contents are
// compared once per distinct set, not once per comparison of the big sort.
void rankAttributeSets(std::vector<TileObjectKey> &keys, const std::vector<const AttributeBundle *> &sets) {
  std::vector<const AttributeBundle *> distinct(sets);
  boost::sort::pdqsort(distinct.begin(), distinct.end(), std::less<const AttributeBundle *>());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() < 2) return;  // every rank is 0
  std::vector<const AttributeBundle *> byContents(distinct);
  boost::sort::pdqsort(byContents.begin(), byContents.end(), attributeSetLess);
  std::vector<uint32_t> rankOf(distinct.size());
  for (std::size_t rank = 0; rank < byContents.size(); ++rank) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), byContents[rank],
                                     std::less<const AttributeBundle *>());
    rankOf[std::size_t(at - distinct.begin())] = uint32_t(rank);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), sets[i], std::less<const AttributeBundle *>());
    keys[i].head |= rankOf[std::size_t(at - distinct.begin())];
  }
}

}  // namespace

TileObjectList gatherTileObjects(const TileSources &sources, TileXY tile, unsigned zoom) {
  // Keys are taken while each object is at hand anyway, so a large list
  // reads every object once. They hold plain pointers, which the indexes
  // keep alive: only the objects that stay in the list are counted, not
  // every placement met on the way (at low zooms one object is met in many
  // base tiles, and tiles on other threads count the same objects).
  std::vector<TileObjectKey> keys;
  std::vector<const AttributeBundle *> sets;
  for (const TileBuckets *source : sources)
    source->forEachObjectForTile(tile, zoom, [&](const OutputObjectHandle &object) {
      keys.push_back(TileObjectKey{TileObjectKey::headOf(*object), object->outputId, uint32_t(keys.size()),
                                   object.get()});
      sets.push_back(object->attributeSet.get());
    });
  rankAttributeSets(keys, sets);
  boost::sort::pdqsort(keys.begin(), keys.end());
  TileObjectList ordered;
  ordered.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (i == 0 || !keys[i].sameObjectAs(keys[i - 1])) ordered.emplace_back(keys[i].object);
  return ordered;
}
