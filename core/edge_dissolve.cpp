#include "core/edge_dissolve.h"

#include <cstdlib>

#include "core/detail/grid_edges.h"

bool dissolveSharedEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                         TileMultiPolygon &result) {
  static thread_local std::vector<detail::Stretch> stretches;
  static thread_local std::vector<detail::GridEdge> edges;
  stretches.clear();
  for (std::size_t k : group) detail::appendStretches(polygons[k], stretches);
  // An edge and its reverse cancel; what is left runs once, or the
  // polygons overlap there.
  detail::mergeStretches(stretches);
  edges.clear();
  for (const detail::Stretch &s : stretches) {
    if (std::abs(s.net) != 1) return false;
    edges.push_back(s.net > 0 ? detail::GridEdge{s.low, s.high} : detail::GridEdge{s.high, s.low});
  }
  return detail::polygonsOfBoundary(edges, result);
}
