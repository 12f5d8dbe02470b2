#pragma once
// The 4096 × 4096 integer grid of one tile: a point (longitude, latp) lands
// in the cell floor((lon - lonLeft) / pixelWidth), floor((latpTop - latp) /
// pixelHeight), y growing downward from the tile's top edge.

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/coordinates.h"

// floor(v) as a signed 32-bit integer. Values beyond the 32-bit range
// saturate and NaN gives 0, where a plain conversion would be undefined.
inline int32_t floorToInt32(double v) {
  const double f = std::floor(v);
  if (!(f > double(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(f) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(f);
}

inline int32_t tileGridX(const TileBounds &bounds, double lon) {
  return floorToInt32((lon - bounds.lonLeft) / bounds.pixelWidth);
}

inline int32_t tileGridY(const TileBounds &bounds, double latp) {
  return floorToInt32((bounds.latpTop - latp) / bounds.pixelHeight);
}
