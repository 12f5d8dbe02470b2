/*
 * Collects output objects per base-zoom tile and answers tile queries at that zoom and below.
 * Locked insertions land in shards and raise a flag; the next read, or an unlocked insertion,
 * calls settle, which merges the shards into the one ordered map the queries walk. Lower zooms
 * have no lists of their own: their tiles are found by shifting base-zoom coordinates right.
 */
#include "store/tile_buckets.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/invariant.h"
#include "store/mmap_allocator.h"
#include "store/store_error.h"

TileBuckets::TileBuckets(unsigned baseZoom) : baseZoom_(baseZoom) {
  if (baseZoom > kMaxTileZoom)
    throw StoreError("Base zoom " + std::to_string(baseZoom) + " is above the highest indexable zoom " +
                     std::to_string(kMaxTileZoom));
}

void TileBuckets::insert(TileXY tile, const OutputObjectHandle &object) {
  StagingShard &shard = shards_[shardOf(tile)];
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.lists[tile].push_back(object);
  noteStaged();
}

void TileBuckets::insertUnlocked(TileXY tile, const OutputObjectHandle &object) {
  // Settling first keeps insertion order: objects already staged for this tile would otherwise be
  // appended behind this one later.
  settle();
  tileLists_[tile].push_back(object);
}

void TileBuckets::insertAll(const std::vector<TilePlacement> &placements) {
  if (placements.empty()) return;
  // Each outer pass handles one run of placements in the same shard and holds only that shard's
  // lock. Tiles (0,0), (3,3), (4,0) fall in shards 0, 0, 31, so they take two locks.
  for (std::size_t i = 0, n = placements.size(); i < n;) {
    const std::size_t shardIndex = shardOf(placements[i].first);
    StagingShard &shard = shards_[shardIndex];
    std::lock_guard<std::mutex> lock(shard.mutex);
    TileObjectList *list = nullptr;
    TileXY current;
    for (; i < n && shardOf(placements[i].first) == shardIndex; ++i) {
      const auto &[tile, object] = placements[i];
      // The null test covers the first placement of a run, when `current` names no tile yet. The
      // pointer stays valid because map insertions don't move existing lists.
      if (!list || tile != current) {
        list = &shard.lists[tile];
        current = tile;
      }
      list->emplace_back(object);
    }
  }
  noteStaged();
}

// Read first: once set, the flag's cache line is not written again by every
// insertion of every thread.
void TileBuckets::noteStaged() {
  if (!staged_.load(std::memory_order_relaxed)) staged_.store(true, std::memory_order_relaxed);
}

void TileBuckets::settle() const {
  if (!staged_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(settleMutex_);
  // Another reader may have settled while this one waited for the mutex.
  if (!staged_.load(std::memory_order_relaxed)) return;
  for (StagingShard &shard : shards_) {
    std::lock_guard<std::mutex> shardLock(shard.mutex);
    // Tiles not yet listed move over whole; the rest follow their earlier
    // objects.
    tileLists_.merge(shard.lists);
    for (auto &[tile, list] : shard.lists) {
      TileObjectList &listed = tileLists_[tile];
      listed.insert(listed.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    shard.lists.clear();
  }
  // Pairs with the acquire load above: a reader that sees false also sees the merged lists.
  staged_.store(false, std::memory_order_release);
}

void TileBuckets::clear() {
  std::lock_guard<std::mutex> lock(settleMutex_);
  for (StagingShard &shard : shards_) {
    std::lock_guard<std::mutex> shardLock(shard.mutex);
    // Staged lists must go too, or the next settle would bring them back.
    shard.lists.clear();
  }
  staged_.store(false, std::memory_order_release);
  tileLists_.clear();
}

void TileBuckets::keepUntilExit() {
  settle();
  mmapKeepUntilExit(std::make_shared<TileLists>(std::move(tileLists_)));
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  tileLists_.clear();
}

void TileBuckets::collectKeysAtZoom(unsigned zoom, std::set<TileXY> &keys) const {
  if (zoom > baseZoom_) return;
  settle();
  const unsigned shift = baseZoom_ - zoom;
  // Scaled keys are sorted first so that they go into the set in order,
  // each insertion then being constant time at the set's end.
  std::vector<TileXY> scaled;
  for (const auto &entry : tileLists_) {
    // With base zoom 14 and zoom 12 the shift is 2, so tile (13,7) becomes (3,1).
    const TileXY key(uint16_t(entry.first.x >> shift), uint16_t(entry.first.y >> shift));
    if (scaled.empty() || !(scaled.back() == key)) scaled.push_back(key);
  }
  if (shift != 0) {
    std::sort(scaled.begin(), scaled.end());
    scaled.erase(std::unique(scaled.begin(), scaled.end()), scaled.end());
  }
  // The end position is only a hint: keys already in the set are skipped and its order holds.
  for (const TileXY key : scaled) keys.insert(keys.end(), key);
}

void TileBuckets::appendKeysAtZooms(unsigned minzoom, unsigned maxzoom,
                                    std::vector<std::vector<TileXY>> &keysByZoom) const {
  GRAVELKIN_ASSERT(minzoom > maxzoom || keysByZoom.size() == maxzoom - minzoom + 1,
                   "keys by zoom hold one list for each zoom from minzoom to maxzoom");
  // Capping at the base zoom keeps the shifts below from going negative; lists for higher zooms
  // stay untouched.
  const unsigned top = std::min(maxzoom, baseZoom_);
  if (minzoom > top) return;
  settle();
  std::vector<std::vector<TileXY>> scaled(top - minzoom + 1);
  for (const auto &entry : tileLists_) {
    for (unsigned zoom = minzoom; zoom <= top; ++zoom) {
      const unsigned shift = baseZoom_ - zoom;
      const TileXY key(uint16_t(entry.first.x >> shift), uint16_t(entry.first.y >> shift));
      std::vector<TileXY> &keys = scaled[zoom - minzoom];
      if (keys.empty() || !(keys.back() == key)) keys.push_back(key);
    }
  }
  for (unsigned zoom = minzoom; zoom <= top; ++zoom) {
    std::vector<TileXY> &keys = scaled[zoom - minzoom];
    // The walk is in key order, so only scaled keys can come out of order
    // (one column's rows restart in the next column) or repeat.
    if (zoom != baseZoom_) {
      // At shift 2, tiles (0,0), (0,4), (1,0) scale to (0,0), (0,1), (0,0), a repeat the adjacent
      // check misses.
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    std::vector<TileXY> &out = keysByZoom[zoom - minzoom];
    out.insert(out.end(), keys.begin(), keys.end());
  }
}

void TileBuckets::collectObjectsForTile(TileXY tile, unsigned zoom, TileObjectList &objects) const {
  forEachObjectForTile(tile, zoom, [&](const OutputObjectHandle &object) { objects.push_back(object); });
}
