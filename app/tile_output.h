#pragma once
// One tile-output pass: the tiles that hold objects at each zoom, filtered to
// the source tile of a mapsplit pass and to the bounding box, written in
// batches on a thread pool with a progress line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "store/tile_enumeration.h"

class SharedData;

struct TileTask {
  uint32_t zoom;
  TileXY tile;
};

// The tile a mapsplit pass has read: only it and the tiles within it at
// deeper zooms are written by that pass. y counts from the north.
struct SourceTile {
  uint32_t zoom;
  uint32_t x;
  uint32_t y;
};

// What decides which tiles a pass writes.
struct TileSelection {
  uint32_t minzoom = 0;
  uint32_t maxzoom = 0;
  std::optional<SourceTile> sourceTile;
  // Set when a bounding box is known: a tile is written only when its inset
  // box meets this one, edges included.
  std::optional<GeoBox> cropBox;
};

// Every tile to write, zoom ascending, within a zoom in tile-key order.
std::vector<TileTask> listTileTasks(const TileSources &sources, const TileSelection &selection);

// True when the tile is the source tile or lies within it.
bool insideSourceTile(const TileTask &task, const SourceTile &source);

// True when the tile shrunk by half a pixel meets cropBox, edges included.
bool meetsCropBox(const TileTask &task, const GeoBox &cropBox);

// Tiles per pool task for a batch whose first tile is at this zoom: few,
// heavy tiles one by one; many light deep tiles together.
std::size_t tileBatchSize(uint32_t zoom);
// The batch that starts with tilesLeft tiles still to post (this one
// included): at most tileBatchSize(zoom), and smaller towards the end of the
// pass on several workers, so that the last batches spread over every
// worker instead of leaving a few threads with a thousand tiles each.
std::size_t tileBatchSize(uint32_t zoom, std::size_t tilesLeft, unsigned workerCount);

// The tasks with the batches of the zooms above the single-tile zooms
// interleaved, each zoom's in order and spread evenly over the rest of the
// pass: the light tiles of the deepest zoom, written all together at the
// end, came faster than the one output database took them.
std::vector<TileTask> interleaveBatchedZooms(const std::vector<TileTask> &tasks);

struct TilePassResult {
  uint64_t written = 0;
  // Tiles whose output could not be stored; the rest of the pass went on.
  uint64_t failed = 0;
};

// Writes the tasks on workerCount threads. A tile that throws is reported
// through the run-wide failure latch, naming the tile; the other workers stop
// at their next tile and the caller sees runHasFailed() after the return.
TilePassResult writeTiles(const SharedData &shared, const TileSources &sources, const std::vector<TileTask> &tasks,
                          unsigned workerCount);
