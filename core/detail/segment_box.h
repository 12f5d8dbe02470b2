#pragma once
// The query box for finding the segments of an R-tree that meet a segment.
// The library's box-segment test rounds, so a segment that touches a node's
// box exactly at a corner can be judged disjoint and the node pruned, losing
// a touch that the exact segment-segment test would find. Querying with the
// segment's box grown by a small margin keeps every such node, and the
// caller decides each candidate with the exact test.

#include <algorithm>
#include <cmath>

#include "core/geometry.h"

namespace detail {

// Relative to the largest coordinate of the segment (at least 1): thousands
// of rounding steps, yet far below any distance that the data can express.
constexpr double kSegmentBoxMargin = 0x1p-40;

inline GeoBox grownSegmentBox(const GeoSegment &segment) {
  const double x0 = segment.first.x(), y0 = segment.first.y();
  const double x1 = segment.second.x(), y1 = segment.second.y();
  const double scale = std::max({1.0, std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)});
  const double margin = scale * kSegmentBoxMargin;
  return GeoBox(GeoPoint(std::min(x0, x1) - margin, std::min(y0, y1) - margin),
                GeoPoint(std::max(x0, x1) + margin, std::max(y0, y1) + margin));
}

}  // namespace detail
