#include "core/tile_set.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

inline void insertTile(TileSet &tiles, int32_t x, int32_t y) { tiles.insert(TileXY(uint16_t(x), uint16_t(y))); }

// A supercover walk between tile centres: each step along the major axis
// moves one tile; when the minor axis moves too, the side tile that the
// segment really crosses is added (both of them at an exact corner).
void walkMajorX(int32_t x, int32_t y, int32_t adx, int32_t ady, int32_t xstep, int32_t ystep, TileSet &tiles) {
  const int32_t ddx = 2 * adx, ddy = 2 * ady;
  int32_t error = adx, errorprev = adx;
  for (int32_t i = 0; i < adx; ++i) {
    x += xstep;
    error += ddy;
    if (error > ddx) {
      y += ystep;
      error -= ddx;
      const int32_t s = error + errorprev;
      if (s < ddx) {
        insertTile(tiles, x, y - ystep);
      } else if (s > ddx) {
        insertTile(tiles, x - xstep, y);
      } else {
        insertTile(tiles, x, y - ystep);
        insertTile(tiles, x - xstep, y);
      }
    }
    insertTile(tiles, x, y);
    errorprev = error;
  }
}

void walkMajorY(int32_t x, int32_t y, int32_t adx, int32_t ady, int32_t xstep, int32_t ystep, TileSet &tiles) {
  const int32_t ddx = 2 * adx, ddy = 2 * ady;
  int32_t error = ady, errorprev = ady;
  for (int32_t i = 0; i < ady; ++i) {
    y += ystep;
    error += ddx;
    if (error > ddy) {
      x += xstep;
      error -= ddy;
      const int32_t s = error + errorprev;
      if (s < ddy) {
        insertTile(tiles, x - xstep, y);
      } else if (s > ddy) {
        insertTile(tiles, x, y - ystep);
      } else {
        insertTile(tiles, x - xstep, y);
        insertTile(tiles, x, y - ystep);
      }
    }
    insertTile(tiles, x, y);
    errorprev = error;
  }
}

}  // namespace

void addTilesBetween(TileXY a, TileXY b, TileSet &tiles) {
  tiles.insert(b);
  tiles.insert(a);
  const int32_t dx = int32_t(b.x) - int32_t(a.x);
  const int32_t dy = int32_t(b.y) - int32_t(a.y);
  const int32_t xstep = dx < 0 ? -1 : 1;
  const int32_t ystep = dy < 0 ? -1 : 1;
  const int32_t adx = std::abs(dx), ady = std::abs(dy);
  if (2 * adx >= 2 * ady)
    walkMajorX(a.x, a.y, adx, ady, xstep, ystep, tiles);
  else
    walkMajorY(a.x, a.y, adx, ady, xstep, ystep, tiles);
}

void fillTileColumns(TileSet &tiles) {
  std::vector<TileXY> sorted(tiles.begin(), tiles.end());
  std::sort(sorted.begin(), sorted.end());
  // The start state (0, 0xFFFE) fills nothing before column 0's first tile:
  // previous y + 1 = 0xFFFF is never below a 16-bit row.
  TileXY previous(0, 0xFFFE);
  for (TileXY tile : sorted) {
    if (tile.x == previous.x) {
      for (uint16_t v = uint16_t(previous.y + 1); v < tile.y; ++v) tiles.insert(TileXY(tile.x, v));
    }
    previous = tile;
  }
}
