#include "core/edge_dissolve.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/detail/grid_edges.h"

namespace {

using detail::orientation;
using detail::Wide;

using detail::GridEdge;
using detail::pointLess;

// An edge without its direction, so that an edge and its reverse sort
// together.
struct UndirectedEdge {
  TilePoint low, high;
  bool forward;     // the edge runs from low to high
  uint32_t member;  // its polygon's place in the group
};

void addRingEdges(const TileRing &ring, uint32_t member, std::vector<UndirectedEdge> &edges) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
    edges.push_back(pointLess(a, b) ? UndirectedEdge{a, b, true, member} : UndirectedEdge{b, a, false, member});
  }
}

// Whether p lies on the edge between its ends.
bool insideEdge(const UndirectedEdge &e, TilePoint p) {
  if (p == e.low || p == e.high) return false;
  if (p.x < e.low.x || p.x > e.high.x || p.y < std::min(e.low.y, e.high.y) || p.y > std::max(e.low.y, e.high.y)) {
    return false;
  }
  return orientation(e.low, e.high, p) == 0;
}

// Whether the edges cross at a point inside both.
bool crossing(const UndirectedEdge &s, const UndirectedEdge &t) {
  const auto sign = [](Wide v) { return (v > 0) - (v < 0); };
  return sign(orientation(s.low, s.high, t.low)) * sign(orientation(s.low, s.high, t.high)) < 0 &&
         sign(orientation(t.low, t.high, s.low)) * sign(orientation(t.low, t.high, s.high)) < 0;
}

// Borders that two polygons share without sharing every corner (the grid
// put a corner of one on an edge of the other) are cut at those corners,
// so that each piece finds its reverse. Edges are compared where their
// boxes overlap, in the order of their left ends; the members whose edges
// cross are marked in overlapping.
void splitAtCornersOnEdges(std::vector<UndirectedEdge> &all, std::vector<char> &overlapping) {
  static thread_local std::vector<std::pair<std::size_t, TilePoint>> cuts;
  cuts.clear();
  std::sort(all.begin(), all.end(), [](const UndirectedEdge &a, const UndirectedEdge &b) { return a.low.x < b.low.x; });
  for (std::size_t i = 0; i < all.size(); ++i) {
    const UndirectedEdge &s = all[i];
    const int32_t sMinY = std::min(s.low.y, s.high.y), sMaxY = std::max(s.low.y, s.high.y);
    for (std::size_t j = i + 1; j < all.size() && all[j].low.x <= s.high.x; ++j) {
      const UndirectedEdge &t = all[j];
      if (std::max(t.low.y, t.high.y) < sMinY || std::min(t.low.y, t.high.y) > sMaxY) continue;
      if (crossing(s, t)) overlapping[s.member] = overlapping[t.member] = 1;
      for (const TilePoint p : {t.low, t.high}) {
        if (insideEdge(s, p)) cuts.emplace_back(i, p);
      }
      for (const TilePoint p : {s.low, s.high}) {
        if (insideEdge(t, p)) cuts.emplace_back(j, p);
      }
    }
  }
  if (cuts.empty()) return;
  // Along an edge its points run in the order of pointLess, low to high.
  std::sort(cuts.begin(), cuts.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first < b.first : pointLess(a.second, b.second);
  });
  for (std::size_t c = 0; c < cuts.size();) {
    const std::size_t edge = cuts[c].first;
    UndirectedEdge rest = all[edge];
    TilePoint from = rest.low;
    for (; c < cuts.size() && cuts[c].first == edge; ++c) {
      if (cuts[c].second == from) continue;  // the same corner found twice
      all.push_back(UndirectedEdge{from, cuts[c].second, rest.forward, rest.member});
      from = cuts[c].second;
    }
    all[edge] = UndirectedEdge{from, rest.high, rest.forward, rest.member};
  }
}

// The edges of the group's rings that no other edge runs back along, with
// borders first cut where corners lie on them when splitAtCorners. False
// when an edge runs twice in one direction: the polygons overlap there,
// and are marked in overlapping (so are those whose edges cross, found
// while cutting).
bool uncancelledEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group, bool splitAtCorners,
                      std::vector<GridEdge> &edges, std::vector<char> &overlapping) {
  static thread_local std::vector<UndirectedEdge> all;
  all.clear();
  overlapping.assign(group.size(), 0);
  for (uint32_t member = 0; member < group.size(); ++member) {
    addRingEdges(polygons[group[member]].exterior, member, all);
    for (const TileRing &hole : polygons[group[member]].holes) addRingEdges(hole, member, all);
  }
  if (splitAtCorners) splitAtCornersOnEdges(all, overlapping);
  std::sort(all.begin(), all.end(), [](const UndirectedEdge &a, const UndirectedEdge &b) {
    return a.low != b.low ? pointLess(a.low, b.low) : pointLess(a.high, b.high);
  });
  edges.clear();
  bool once = true;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].low == all[i].low && all[j].high == all[i].high) ++j;
    if (j - i == 1) {
      edges.push_back(all[i].forward ? GridEdge{all[i].low, all[i].high} : GridEdge{all[i].high, all[i].low});
    } else if (j - i > 2 || all[i].forward == all[i + 1].forward) {
      once = false;
      for (std::size_t k = i; k < j; ++k) overlapping[all[k].member] = 1;
    }
    i = j;
  }
  return once && std::find(overlapping.begin(), overlapping.end(), 1) == overlapping.end();
}

}  // namespace

bool dissolveSharedEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                         TileMultiPolygon &result, std::vector<std::size_t> *overlapping) {
  static thread_local std::vector<GridEdge> edges;
  static thread_local std::vector<char> marked;
  // Most shared borders share every corner; where the grid put a corner of
  // one polygon on an edge of another, the borders are cut there and tried
  // again.
  for (const bool splitAtCorners : {false, true}) {
    if (uncancelledEdges(polygons, group, splitAtCorners, edges, marked) && detail::polygonsOfBoundary(edges, result)) {
      return true;
    }
  }
  if (overlapping != nullptr) {
    overlapping->clear();
    for (std::size_t member = 0; member < group.size(); ++member)
      if (marked[member]) overlapping->push_back(group[member]);
  }
  return false;
}
