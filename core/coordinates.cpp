/*
 * Converts between latitude and latp, finds the tile column and row of a position, and derives a
 * tile's edges, margins and boxes from its key. Positions must be projected before a row lookup,
 * since rows divide latp evenly, not latitude. The functions share no mutable state.
 */
#include "core/coordinates.h"

#include <algorithm>
#include <cmath>

namespace {

// Stored as these literals and multiplied in this order, so that results are
// reproducible to the last bit.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kOneOver360 = 0.002777777777777778;

// trunc(value) as a tile number at the zoom, clamped into [0, 2^zoom - 1].
uint16_t clampedTileNumber(double value, unsigned zoom) {
  // At zoom 16 this is 65535, the largest value the return type holds, so zoom must not exceed 16.
  const double last = std::ldexp(1.0, int(zoom)) - 1.0;
  if (!(value >= 0.0)) return 0;  // also NaN
  // Clamping before the integer conversion keeps huge values from overflowing it.
  if (value >= last) return uint16_t(last);
  return uint16_t(int32_t(value));
}

double latitudeOfRowEdge(uint32_t row, uint32_t zoom) {
  return 2.0 * std::atan(std::exp((180.0 - std::ldexp(double(row), -int(zoom)) * 360.0) * (M_PI / 180.0))) *
             (180.0 / M_PI) -
         90.0;
}

}  // namespace

double projectLatitude(double lat) {
  const double c = std::clamp(lat, -kProjectionLatitudeLimit, kProjectionLatitudeLimit);
  // Without the clamp, latitude -90 would give log(0), which is minus infinity.
  return std::log(std::tan((c + 90.0) * kDegToRad * 0.5)) * kRadToDeg;
}

double unprojectLatitude(double latp) { return 2.0 * std::atan(std::exp(latp * kDegToRad)) * kRadToDeg - 90.0; }

void unprojectLatitude(GeoPoint &point) { point.y(unprojectLatitude(point.y())); }

uint16_t tileColumn(double lon, unsigned zoom) {
  return clampedTileNumber(std::ldexp((lon + 180.0) * kOneOver360, int(zoom)), zoom);
}

uint16_t tileRow(double latp, unsigned zoom) {
  // Rows count down from latp 180: latp 90 at zoom 2 gives 90 / 360 * 4 = 1.
  return clampedTileNumber(std::ldexp((180.0 - latp) * kOneOver360, int(zoom)), zoom);
}

TileBounds::TileBounds(TileXY tile_, uint32_t zoom_) : tile(tile_), zoom(zoom_) {
  // x + 1 and y + 1 are formed wider than 16 bits: the last column ends at 180.
  const uint32_t x = tile.x, y = tile.y;
  lonLeft = std::ldexp(double(x), -int(zoom)) * 360.0 - 180.0;
  lonRight = std::ldexp(double(x + 1), -int(zoom)) * 360.0 - 180.0;
  latBottom = latitudeOfRowEdge(y + 1, zoom);
  latTop = latitudeOfRowEdge(y, zoom);
  // Row edges reach about ±85.0511, inside the 85.06 clamp, so projecting them back leaves the
  // outermost edges uncut.
  latpBottom = projectLatitude(latBottom);
  latpTop = projectLatitude(latTop);
  lonMargin = (lonRight - lonLeft) / 200.0;
  latpMargin = (latpTop - latpBottom) / 200.0;
  pixelWidth = (lonRight - lonLeft) * (1.0 / kTileExtent);
  pixelHeight = (latpTop - latpBottom) * (1.0 / kTileExtent);
  clipBox = GeoBox(GeoPoint(lonLeft - lonMargin, latpBottom - latpMargin),
                   GeoPoint(lonRight + lonMargin, latpTop + latpMargin));
}

GeoBox TileBounds::insetTileBox() const {
  // 1/8192 is half of one kTileExtent-th; at zoom 0 that is 360 / 8192, about 0.044 degrees.
  const double halfPixelX = (lonRight - lonLeft) * (1.0 / 8192.0);
  const double halfPixelY = (latpTop - latpBottom) * (1.0 / 8192.0);
  return GeoBox(GeoPoint(lonLeft + halfPixelX, latpBottom + halfPixelY),
                GeoPoint(lonRight - halfPixelX, latpTop - halfPixelY));
}
