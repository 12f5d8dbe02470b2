#include "core/edge_dissolve.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/detail/grid_edges.h"

namespace {

using detail::GridEdge;
using detail::pointLess;

// An edge without its direction, so that an edge and its reverse sort
// together.
struct UndirectedEdge {
  TilePoint low, high;
  bool forward;  // the edge runs from low to high
};

void addRingEdges(const TileRing &ring, std::vector<UndirectedEdge> &edges) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
    edges.push_back(pointLess(a, b) ? UndirectedEdge{a, b, true} : UndirectedEdge{b, a, false});
  }
}

// The edges of the group's rings that no other edge runs back along. False
// when an edge runs twice in one direction: the polygons overlap there.
bool uncancelledEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                      std::vector<GridEdge> &edges) {
  static thread_local std::vector<UndirectedEdge> all;
  all.clear();
  for (std::size_t k : group) {
    addRingEdges(polygons[k].exterior, all);
    for (const TileRing &hole : polygons[k].holes) addRingEdges(hole, all);
  }
  std::sort(all.begin(), all.end(), [](const UndirectedEdge &a, const UndirectedEdge &b) {
    return a.low != b.low ? pointLess(a.low, b.low) : pointLess(a.high, b.high);
  });
  edges.clear();
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].low == all[i].low && all[j].high == all[i].high) ++j;
    if (j - i == 1) {
      edges.push_back(all[i].forward ? GridEdge{all[i].low, all[i].high} : GridEdge{all[i].high, all[i].low});
    } else if (j - i > 2 || all[i].forward == all[i + 1].forward) {
      return false;
    }
    i = j;
  }
  return true;
}

}  // namespace

bool dissolveSharedEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                         TileMultiPolygon &result) {
  static thread_local std::vector<GridEdge> edges;
  return uncancelledEdges(polygons, group, edges) && detail::polygonsOfBoundary(edges, result);
}
