#include "core/edge_dissolve.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Cross products of grid vectors: differences of two 32-bit values need 33
// bits, their products 66.
__extension__ typedef __int128 Wide;

struct Edge {
  TilePoint from, to;
};

bool pointLess(TilePoint a, TilePoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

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

Wide orientation(TilePoint a, TilePoint b, TilePoint p) {
  return Wide(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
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
                      std::vector<Edge> &edges, std::vector<char> &overlapping) {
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
      edges.push_back(all[i].forward ? Edge{all[i].low, all[i].high} : Edge{all[i].high, all[i].low});
    } else if (j - i > 2 || all[i].forward == all[i + 1].forward) {
      once = false;
      for (std::size_t k = i; k < j; ++k) overlapping[all[k].member] = 1;
    }
    i = j;
  }
  return once && std::find(overlapping.begin(), overlapping.end(), 1) == overlapping.end();
}

// Whether ray a comes before ray b turning clockwise from the ray back
// (none of them zero; a ray along back comes last).
bool clockwiseBefore(int64_t backX, int64_t backY, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  // Half 0: turned by more than 0 and at most 180 degrees; half 1: the rest.
  const auto half = [&](int64_t x, int64_t y) {
    const Wide c = Wide(backX) * y - Wide(backY) * x;
    if (c != 0) return c < 0 ? 0 : 1;
    return Wide(backX) * x + Wide(backY) * y < 0 ? 0 : 1;
  };
  const int ha = half(ax, ay), hb = half(bx, by);
  if (ha != hb) return ha < hb;
  return Wide(ax) * by - Wide(ay) * bx < 0;
}

// The edge that follows each edge around the interior on its left: at a
// corner where several edges leave, the first one clockwise from the edge
// come in by, which bounds the same sector of the interior. Marks the
// edges that start at such corners.
bool linkEdges(std::vector<Edge> &edges, std::vector<std::size_t> &next, std::vector<char> &fromTouch) {
  std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return pointLess(a.from, b.from); });
  next.resize(edges.size());
  fromTouch.assign(edges.size(), 0);
  const auto fromLess = [](const Edge &e, TilePoint p) { return pointLess(e.from, p); };
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const TilePoint at = edges[e].to;
    const auto first = std::lower_bound(edges.begin(), edges.end(), at, fromLess);
    if (first == edges.end() || first->from != at) return false;
    std::size_t chosen = std::size_t(first - edges.begin());
    const int64_t backX = int64_t(edges[e].from.x) - at.x, backY = int64_t(edges[e].from.y) - at.y;
    for (std::size_t o = chosen + 1; o < edges.size() && edges[o].from == at; ++o) {
      fromTouch[o] = fromTouch[chosen] = 1;
      const Edge &candidate = edges[o], &best = edges[chosen];
      if (clockwiseBefore(backX, backY, int64_t(candidate.to.x) - at.x, int64_t(candidate.to.y) - at.y,
                          int64_t(best.to.x) - at.x, int64_t(best.to.y) - at.y)) {
        chosen = o;
      }
    }
    next[e] = chosen;
  }
  return true;
}

// A closed walk that passes a corner more than once is cut there into
// loops, each a ring of its own: rings that touch only one another, never
// themselves, as a valid multipolygon needs. Only corners where several
// edges leave can repeat.
void appendLoops(const std::vector<TilePoint> &walk, const std::vector<char> &atTouch, std::vector<TileRing> &rings) {
  static thread_local std::vector<TilePoint> open;
  static thread_local std::vector<std::pair<TilePoint, std::size_t>> seen;  // touch corners on open, with positions
  open.clear();
  seen.clear();
  for (std::size_t i = 0; i < walk.size(); ++i) {
    if (atTouch[i]) {
      const auto found = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return s.first == walk[i]; });
      if (found != seen.end()) {
        const std::size_t start = found->second;
        rings.emplace_back(open.begin() + std::ptrdiff_t(start), open.end());
        open.resize(start);
        seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const auto &s) { return s.second >= start; }),
                   seen.end());
      }
      seen.emplace_back(walk[i], open.size());
    }
    open.push_back(walk[i]);
  }
  rings.emplace_back(open.begin(), open.end());
}

// The rings the edges form. False when the edges do not close into rings
// one way (two edges come in to take one edge out).
bool walkRings(std::vector<Edge> &edges, std::vector<TileRing> &rings) {
  static thread_local std::vector<std::size_t> next;
  static thread_local std::vector<char> fromTouch, visited, atTouch;
  static thread_local std::vector<TilePoint> walk;
  if (!linkEdges(edges, next, fromTouch)) return false;
  visited.assign(edges.size(), 0);
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (visited[start]) continue;
    walk.clear();
    atTouch.clear();
    bool touches = false;
    std::size_t e = start;
    do {
      if (visited[e]) return false;
      visited[e] = 1;
      walk.push_back(edges[e].from);
      atTouch.push_back(fromTouch[e]);
      touches = touches || fromTouch[e];
      e = next[e];
    } while (e != start);
    if (touches) {
      appendLoops(walk, atTouch, rings);
    } else {
      rings.emplace_back(walk.begin(), walk.end());
    }
  }
  return true;
}

struct Box {
  int32_t minX, maxX, minY, maxY;
  bool contains(const Box &o) const { return minX <= o.minX && o.maxX <= maxX && minY <= o.minY && o.maxY <= maxY; }
  int64_t area() const { return (int64_t(maxX) - minX) * (int64_t(maxY) - minY); }
};

Box boxOf(const TileRing &ring) {
  Box box{ring[0].x, ring[0].x, ring[0].y, ring[0].y};
  for (const TilePoint &p : ring) {
    box.minX = std::min(box.minX, p.x), box.maxX = std::max(box.maxX, p.x);
    box.minY = std::min(box.minY, p.y), box.maxY = std::max(box.maxY, p.y);
  }
  return box;
}

// Where a hole lies against an exterior ring: the side of the first of its
// points that is not on that ring (a hole may touch it at corners).
int holeSide(const TileRing &hole, const TileRing &exterior) {
  for (const TilePoint &p : hole) {
    if (const int side = pointSideOfRing(p, exterior)) return side;
  }
  return 0;
}

// Each hole goes to the smallest exterior it lies in. When the result is
// not valid, a wrong choice only fails the test that follows.
bool assignHoles(std::vector<TileRing> &rings, TileMultiPolygon &result) {
  std::vector<TileRing> holes;
  std::vector<Box> exteriorBoxes;
  for (TileRing &ring : rings) {
    const int sign = gridAreaSign(ring);
    if (sign == 0) return false;
    if (sign > 0) {
      exteriorBoxes.push_back(boxOf(ring));
      result.push_back(TilePolygon{std::move(ring), {}});
    } else {
      holes.push_back(std::move(ring));
    }
  }
  for (TileRing &hole : holes) {
    std::size_t owner = result.size();
    if (result.size() == 1) {
      owner = 0;
    } else {
      const Box box = boxOf(hole);
      for (std::size_t k = 0; k < result.size(); ++k) {
        if (!exteriorBoxes[k].contains(box)) continue;
        if (owner < result.size() && exteriorBoxes[owner].area() <= exteriorBoxes[k].area()) continue;
        if (holeSide(hole, result[k].exterior) > 0) owner = k;
      }
    }
    if (owner == result.size()) return false;
    result[owner].holes.push_back(std::move(hole));
  }
  return true;
}

}  // namespace

bool dissolveSharedEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                         TileMultiPolygon &result, std::vector<std::size_t> *overlapping) {
  static thread_local std::vector<Edge> edges;
  static thread_local std::vector<TileRing> rings;
  static thread_local std::vector<char> marked;
  // Most shared borders share every corner; where the grid put a corner of
  // one polygon on an edge of another, the borders are cut there and tried
  // again.
  for (const bool splitAtCorners : {false, true}) {
    result.clear();
    rings.clear();
    if (uncancelledEdges(polygons, group, splitAtCorners, edges, marked) && walkRings(edges, rings) &&
        assignHoles(rings, result) && isValidOnGrid(result)) {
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
