#pragma once
// The tile that the output tests clip and encode into: zoom 4, away from the
// equator and the antimeridian, so that nothing lines up by accident.

#include "core/coordinates.h"
#include "tests/support/geometry_literals.h"

namespace sample_tile {

inline const TileBounds kTile(TileXY(8, 5), 4);
inline const double kW = kTile.lonRight - kTile.lonLeft;
inline const double kH = kTile.latpTop - kTile.latpBottom;

// A point in tile widths and heights from the tile's south-west corner.
inline GeoPoint at(double fx, double fy) { return tileFraction(kTile, fx, fy); }

}  // namespace sample_tile
