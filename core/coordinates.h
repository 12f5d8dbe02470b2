#pragma once
// The plane every part of the converter works in (longitude and projected
// latitude "latp", both in degrees, -180..180 over the square world), node
// positions, tile keys and the bounds of one tile.

#include <cstddef>
#include <cstdint>

#include "core/geometry.h"

// Latitudes are clamped to this before projecting. It lies slightly beyond
// the latitude where latp reaches 180, so clamped values give latp = ±180.1029.
constexpr double kProjectionLatitudeLimit = 85.06;
// The latitude at which latp is exactly ±180: the edge of the tile grid.
constexpr double kMercatorLatitudeLimit = 85.0511;
// Tile coordinates are 16-bit, so no zoom above this can be indexed.
constexpr unsigned kMaxTileZoom = 16;
// The units of a tile's integer grid along each side (the vector tile extent).
constexpr std::uint32_t kTileExtent = 4096;
// Node positions and stored points hold (longitude, latp) in units of 1e-7
// degree: degrees times this.
constexpr double kStoredPointScale = 1e7;

double projectLatitude(double lat);
// In place on the y of a point: latp back to latitude. No clamp.
void unprojectLatitude(GeoPoint &point);
double unprojectLatitude(double latp);

// A node's stored position, in units of 1e-7 degree; latp comes first.
struct LatpLon {
  int32_t latp;
  int32_t lon;
};

inline bool operator==(LatpLon a, LatpLon b) { return a.latp == b.latp && a.lon == b.lon; }

// A tile at one zoom level: column x grows eastward from longitude -180, row
// y grows southward from latp 180. As a key it is x | (y << 16).
struct TileXY {
  uint16_t x = 0;
  uint16_t y = 0;

  constexpr TileXY() = default;
  constexpr TileXY(uint16_t x_, uint16_t y_) : x(x_), y(y_) {}

  constexpr uint32_t key() const { return uint32_t(x) | (uint32_t(y) << 16); }
  static constexpr TileXY fromKey(uint32_t key) { return TileXY(uint16_t(key & 0xFFFF), uint16_t(key >> 16)); }
};

constexpr bool operator==(TileXY a, TileXY b) { return a.x == b.x && a.y == b.y; }
constexpr bool operator!=(TileXY a, TileXY b) { return !(a == b); }
// Ordered by x, then y: the order of every ordered container of tiles.
constexpr bool operator<(TileXY a, TileXY b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// FNV-1a (64-bit) over the two little-endian bytes of each coordinate,
// the two hashes XORed together.
struct TileXYHash {
  static constexpr uint64_t fnv1a16(uint16_t v) {
    uint64_t h = 0xcbf29ce484222325ULL;
    h = (h ^ (v & 0xFF)) * 0x100000001b3ULL;
    h = (h ^ (v >> 8)) * 0x100000001b3ULL;
    return h;
  }
  std::size_t operator()(TileXY t) const { return std::size_t(fnv1a16(t.x) ^ fnv1a16(t.y)); }
};

// The tile column of a longitude and the tile row of a latp at a zoom. Values
// outside the grid (longitude 180, latp beyond ±180, NaN) are clamped to the
// edge tile, so every point lands in a tile of the grid.
uint16_t tileColumn(double lon, unsigned zoom);
uint16_t tileRow(double latp, unsigned zoom);
inline TileXY tileOfPoint(double lon, double latp, unsigned zoom) {
  return TileXY(tileColumn(lon, zoom), tileRow(latp, zoom));
}

// The geometry of one tile, in degrees of longitude and latp.
struct TileBounds {
  double lonLeft;
  double lonRight;
  double latBottom;
  double latTop;
  double latpBottom;
  double latpTop;
  double lonMargin;
  double latpMargin;
  double pixelWidth;   // one kTileExtent-th of the tile's width
  double pixelHeight;  // one kTileExtent-th of the tile's height
  TileXY tile;
  uint32_t zoom;
  GeoBox clipBox;  // the tile grown by 1/200 of its size on every side

  TileBounds(TileXY tile, uint32_t zoom);

  // The tile shrunk by half a pixel on every side, so that a box which only
  // touches the tile's edge does not meet it.
  GeoBox insetTileBox() const;
};
