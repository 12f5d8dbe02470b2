#include "store/tile_buckets.h"

#include <string>

#include "store/store_error.h"

TileBuckets::TileBuckets(unsigned baseZoom) : baseZoom_(baseZoom) {
  if (baseZoom > kMaxTileZoom)
    throw StoreError("Base zoom " + std::to_string(baseZoom) + " is above the highest indexable zoom " +
                     std::to_string(kMaxTileZoom));
}

void TileBuckets::insert(TileXY tile, const OutputObjectHandle &object) {
  std::lock_guard<std::mutex> lock(mutex_);
  tileLists_[tile].push_back(object);
}

void TileBuckets::insertUnlocked(TileXY tile, const OutputObjectHandle &object) {
  tileLists_[tile].push_back(object);
}

void TileBuckets::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  tileLists_.clear();
}

void TileBuckets::collectKeysAtZoom(unsigned zoom, std::set<TileXY> &keys) const {
  if (zoom > baseZoom_) return;
  const unsigned shift = baseZoom_ - zoom;
  // Neighbouring base tiles mostly share their lower-zoom tile.
  bool haveLast = false;
  TileXY last;
  for (const auto &entry : tileLists_) {
    const TileXY scaled(uint16_t(entry.first.x >> shift), uint16_t(entry.first.y >> shift));
    if (haveLast && scaled == last) continue;
    keys.insert(scaled);
    last = scaled;
    haveLast = true;
  }
}

namespace {

void appendVisibleAt(unsigned zoom, const TileObjectList &list, TileObjectList &objects) {
  for (const OutputObjectHandle &object : list)
    if (object->minimumZoom <= zoom) objects.push_back(object);
}

}  // namespace

void TileBuckets::collectObjectsForTile(TileXY tile, unsigned zoom, TileObjectList &objects) const {
  if (zoom > baseZoom_) return;
  if (zoom == baseZoom_) {
    const auto found = tileLists_.find(tile);
    if (found != tileLists_.end()) objects.insert(objects.end(), found->second.begin(), found->second.end());
    return;
  }
  // The covered base tiles are columns [x0, x1) and rows [y0, y1). Walk the
  // map once, jumping over rows outside the range, instead of probing each
  // of the (x1 - x0)² base tiles.
  const unsigned shift = baseZoom_ - zoom;
  const uint32_t x0 = uint32_t(tile.x) << shift, x1 = (uint32_t(tile.x) + 1) << shift;
  const uint32_t y0 = uint32_t(tile.y) << shift, y1 = (uint32_t(tile.y) + 1) << shift;
  if (x0 > 0xFFFF || y0 > 0xFFFF) return;
  auto it = tileLists_.lower_bound(TileXY(uint16_t(x0), uint16_t(y0)));
  while (it != tileLists_.end() && it->first.x < x1) {
    const TileXY key = it->first;
    if (key.y < y0) {
      it = tileLists_.lower_bound(TileXY(key.x, uint16_t(y0)));
    } else if (key.y >= y1) {
      if (uint32_t(key.x) + 1 >= x1) break;
      it = tileLists_.lower_bound(TileXY(uint16_t(key.x + 1), uint16_t(y0)));
    } else {
      appendVisibleAt(zoom, it->second, objects);
      ++it;
    }
  }
}
