#pragma once
// Sets of base-zoom tiles that a way or an area touches: the script host uses
// these to place an object's outputs into the tile index.

#include <unordered_set>

#include "core/coordinates.h"

using TileSet = std::unordered_set<TileXY, TileXYHash>;

// Inserts a, b and every tile that the straight segment between the two
// tiles' centres passes through (a corner crossing adds both side tiles).
void addTilesBetween(TileXY a, TileXY b, TileSet &tiles);

// Inserts every tile that the line passes through at the zoom. Works on any
// range of points, so lines and rings in either allocator can be passed.
template <typename PointRange>
void addTilesAlongLine(const PointRange &line, int zoom, TileSet &tiles) {
  bool first = true;
  TileXY previous;
  for (const auto &point : line) {
    const TileXY here = tileOfPoint(point.x(), point.y(), unsigned(zoom));
    if (first) {
      tiles.insert(here);
      first = false;
    } else {
      addTilesBetween(previous, here, tiles);
    }
    previous = here;
  }
}

// For every column present in the set, inserts every tile between the
// column's smallest and largest row, turning an outline into its area.
void fillTileColumns(TileSet &tiles);
