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

// box grown on every side by the margin for its largest coordinate.
inline GeoBox grownBox(const GeoBox &box) {
  const GeoPoint &lo = box.min_corner(), &hi = box.max_corner();
  const double scale = std::max({1.0, std::fabs(lo.x()), std::fabs(lo.y()), std::fabs(hi.x()), std::fabs(hi.y())});
  const double margin = scale * kSegmentBoxMargin;
  return GeoBox(GeoPoint(lo.x() - margin, lo.y() - margin), GeoPoint(hi.x() + margin, hi.y() + margin));
}

inline GeoBox grownSegmentBox(const GeoSegment &segment) {
  const GeoPoint &a = segment.first, &b = segment.second;
  return grownBox(GeoBox(GeoPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                         GeoPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
}

}  // namespace detail
