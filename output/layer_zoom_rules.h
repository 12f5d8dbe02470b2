#pragma once
// How one configured layer is treated at one zoom of one tile: how much it is
// simplified, which small polygons are dropped and whether polygons merge.

#include <cstdint>

#include "core/config.h"
#include "core/coordinates.h"

struct LayerZoomRules {
  double simplifyTolerance = 0.0;  // degrees; 0 = no simplification
  double minPolygonArea = 0.0;     // square degrees of (lon, latp); 0 = no filter
  bool combinePolygons = false;

  LayerZoomRules(const LayerSpec &spec, TileXY tile, uint32_t zoom);
};
