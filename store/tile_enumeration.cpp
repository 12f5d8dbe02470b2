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

std::vector<std::vector<TileXY>> collectTileKeysByZoom(const TileSources &sources, unsigned minzoom, unsigned maxzoom) {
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
// sort orders attribute sets by address, which is cheap; the runs of one
// set are then put in content order (orderRunsByContents).
struct TileObjectKey {
  uint32_t head;      // layer, z-order (offset to unsigned), geometry type
  uint32_t position;  // in the order the sources list the objects
  const AttributeBundle *attributes;
  uint64_t outputId;
  OutputObject *object;

  explicit TileObjectKey(OutputObject &object_, uint32_t position_)
      : head(uint32_t(object_.layer) << 16 | uint32_t(int(object_.z_order) + 128) << 8 |
             uint32_t(object_.geometryKind)),
        position(position_),
        attributes(object_.attributeSet.get()),
        outputId(object_.outputId),
        object(&object_) {}

  bool operator<(const TileObjectKey &other) const {
    if (head != other.head) return head < other.head;
    if (attributes != other.attributes) return std::less<const AttributeBundle *>()(attributes, other.attributes);
    if (outputId != other.outputId) return outputId < other.outputId;
    return position < other.position;
  }
  bool sameObjectAs(const TileObjectKey &other) const {
    return head == other.head && attributes == other.attributes && outputId == other.outputId;
  }
};

// The objects of one attribute set within one head, a run of the sorted keys.
struct SetRun {
  std::size_t first, last;
  uint32_t head;
  const AttributeBundle *attributes;
};

// Within each head the runs come by set address; they are put in the order
// of the sets' contents, so the tile's bytes do not depend on addresses.
// Contents are compared once per pair of runs met by this small sort, not
// once per comparison of the big one.
void orderRunsByContents(std::vector<SetRun> &runs) {
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t last = first + 1;
    while (last < runs.size() && runs[last].head == runs[first].head) ++last;
    if (last - first > 1)
      boost::sort::pdqsort(runs.begin() + std::ptrdiff_t(first), runs.begin() + std::ptrdiff_t(last),
                           [](const SetRun &a, const SetRun &b) {
                             return attributeSetLess(a.attributes, b.attributes);
                           });
    first = last;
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
  for (const TileBuckets *source : sources)
    source->forEachObjectForTile(tile, zoom, [&](const OutputObjectHandle &object) {
      keys.emplace_back(*object, uint32_t(keys.size()));
    });
  boost::sort::pdqsort(keys.begin(), keys.end());
  // Duplicates removed, the first of each kept; then the runs of one set.
  std::size_t kept = 0;
  std::vector<SetRun> runs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0 && keys[i].sameObjectAs(keys[kept - 1])) continue;
    const TileObjectKey &key = keys[kept++] = keys[i];
    if (runs.empty() || runs.back().head != key.head || runs.back().attributes != key.attributes)
      runs.push_back(SetRun{kept - 1, kept, key.head, key.attributes});
    else
      runs.back().last = kept;
  }
  orderRunsByContents(runs);
  TileObjectList ordered;
  ordered.reserve(kept);
  for (const SetRun &run : runs)
    for (std::size_t i = run.first; i < run.last; ++i) ordered.emplace_back(keys[i].object);
  return ordered;
}
