#pragma once
// The per-tile object index at the base zoom: every output object is listed
// under each base-zoom tile it touches. Lower zooms are answered from it by
// scaling the tile coordinates.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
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

  // One lock per insertion: reader threads insert concurrently.
  void insert(TileXY tile, const OutputObjectHandle &object);
  // For the single thread that fills an index before any reader starts.
  void insertUnlocked(TileXY tile, const OutputObjectHandle &object);
  // Removes every tile and releases its handles; the base zoom stays.
  void clear();

  // The tiles at `zoom` (at most the base zoom) that hold objects.
  void collectKeysAtZoom(unsigned zoom, std::set<TileXY> &keys) const;
  // Appends this index's objects for a tile at `zoom`: at the base zoom the
  // whole list, below it only objects whose minimum zoom is at most `zoom`,
  // base tiles in (x, y) order and each list in insertion order. Reads only:
  // no lock, since tile output never overlaps insertion.
  void collectObjectsForTile(TileXY tile, unsigned zoom, TileObjectList &objects) const;

  unsigned baseZoom() const { return baseZoom_; }
  const TileLists &tileLists() const { return tileLists_; }

 private:
  std::mutex mutex_;
  TileLists tileLists_;
  unsigned baseZoom_;
};
