#pragma once
// Validity of a multipolygon on the grid whose rings meet only at shared
// corners, decided on the integers. Touching at corners is what joined
// land cover looks like (a hole that reaches its shell at a point, two
// parts that meet at one), and the geometry library's full test costs
// most on exactly those large features.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/grid_validity.h"

// A ring passing through a corner where it touches another ring.
struct CornerPass {
  TilePoint at;
  uint32_t polygon;  // number in the multipolygon
  uint32_t ring;     // number across the multipolygon: each exterior, then its holes
  uint32_t vertex;   // index of at in its ring
};

enum class TouchVerdict { valid, invalid, unknown };

// For a multipolygon whose segments meet, where they meet at all, only at
// the corners listed in passes (as the caller has found, with no crossing
// and no overlap): whether the touches leave it valid, or unknown where
// only the full test can tell (a ring that passes a corner twice, a ring
// whose every point lies on the ring it is tested against). Checked are
// the turns at each corner, the interiors' connection, and where the rings
// in contact lie: the holes of the polygons marked in touchingWithin, and
// the exteriors of the pairs in touchingBetween. Rings in no contact are
// left to the caller. passes is reordered.
TouchVerdict cornerTouchesVerdict(const TileMultiPolygon &multipolygon, std::vector<CornerPass> &passes,
                                  const std::vector<char> &touchingWithin,
                                  const std::vector<std::pair<uint32_t, uint32_t>> &touchingBetween);
