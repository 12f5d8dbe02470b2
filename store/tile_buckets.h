#pragma once
// The per-tile object index at the base zoom: every output object is listed
// under each base-zoom tile it touches. Lower zooms are answered from it by
// scaling the tile coordinates.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "core/output_object.h"

using TileObjectList = std::vector<OutputObjectHandle>;
// Ordered by x, then y: the tiles of one lower-zoom tile are, column by
// column, contiguous runs of this map.
using TileLists = std::map<TileXY, TileObjectList>;

class TileBuckets {
 public:
  // A base zoom above kMaxTileZoom cannot be keyed by 16-bit tile numbers
  // and is refused with a StoreError.
  explicit TileBuckets(unsigned baseZoom);
  TileBuckets(const TileBuckets &) = delete;
  TileBuckets &operator=(const TileBuckets &) = delete;

  // Reader threads insert concurrently: each insertion locks only the
  // staging shard of its tile.
  void insert(TileXY tile, const OutputObjectHandle &object);
  // For the single thread that fills an index before any reader starts.
  void insertUnlocked(TileXY tile, const OutputObjectHandle &object);
  // Appends every (tile, object) pair: a script host appends all the
  // placements of one OSM object at once. Pairs that follow each other in
  // one shard share its lock, pairs of one tile one lookup of its list.
  using TilePlacement = std::pair<TileXY, OutputObject *>;
  void insertAll(const std::vector<TilePlacement> &placements);
  // Removes every tile and releases its handles; the base zoom stays.
  void clear();
  // Empties the index at the end of a run without freeing its objects: they
  // are kept until the process ends, which returns their memory at once,
  // where freeing them one by one held up the run's last tenth of a
  // second. Only while no other thread uses the index.
  void keepUntilExit();

  // The tiles at `zoom` (at most the base zoom) that hold objects.
  void collectKeysAtZoom(unsigned zoom, std::set<TileXY> &keys) const;
  // The same for every zoom from minzoom to maxzoom from one walk of the
  // index: appends zoom z's tiles to keysByZoom[z - minzoom] (which must
  // have maxzoom - minzoom + 1 entries), in key order and without repeats
  // within this index. Zooms above the base zoom get none.
  void appendKeysAtZooms(unsigned minzoom, unsigned maxzoom, std::vector<std::vector<TileXY>> &keysByZoom) const;
  // Appends this index's objects for a tile at `zoom`: at the base zoom the
  // whole list, below it only objects whose minimum zoom is at most `zoom`,
  // base tiles in (x, y) order and each list in insertion order. Reads only:
  // no lock, since tile output never overlaps insertion.
  void collectObjectsForTile(TileXY tile, unsigned zoom, TileObjectList &objects) const;
  // The same walk, handing each object to `visit` in the same order.
  template <typename Visit>
  void forEachObjectForTile(TileXY tile, unsigned zoom, Visit &&visit) const;

  unsigned baseZoom() const { return baseZoom_; }
  const TileLists &tileLists() const {
    settle();
    return tileLists_;
  }

 private:
  // Concurrent insertions go to shards, each holding some of the tiles
  // under a lock of its own: on one lock for the whole index, eight reader
  // threads spent more time waking one another than inserting. A tile lives
  // in one shard only, so its list keeps the order of insertion. Tiles of
  // one 4 x 4 block share a shard, as the placements of one object mostly
  // do. The first read after insertions moves the shards' lists into
  // tileLists_ (tile output never overlaps insertion).
  static constexpr std::size_t kStagingShards = 64;
  struct alignas(64) StagingShard {
    std::mutex mutex;
    TileLists lists;
  };
  static std::size_t shardOf(TileXY tile) {
    return (std::size_t(tile.x >> 2) * 31 + std::size_t(tile.y >> 2)) % kStagingShards;
  }
  // Moves what the shards hold into tileLists_; a no-op (one atomic load)
  // once nothing is staged.
  void settle() const;
  void noteStaged();

  mutable std::array<StagingShard, kStagingShards> shards_;
  // Set by insertions into shards, cleared by settle.
  mutable std::atomic<bool> staged_{false};
  mutable std::mutex settleMutex_;
  mutable TileLists tileLists_;
  unsigned baseZoom_;
};

template <typename Visit>
void TileBuckets::forEachObjectForTile(TileXY tile, unsigned zoom, Visit &&visit) const {
  if (zoom > baseZoom_) return;
  settle();
  if (zoom == baseZoom_) {
    const auto found = tileLists_.find(tile);
    if (found == tileLists_.end()) return;
    for (const OutputObjectHandle &object : found->second) visit(object);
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
      for (const OutputObjectHandle &object : it->second)
        if (object->minimumZoom <= zoom) visit(object);
      ++it;
    }
  }
}
