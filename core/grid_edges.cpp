#include "core/detail/grid_edges.h"

#include <algorithm>
#include <utility>

namespace detail {

namespace {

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
bool linkEdges(std::vector<GridEdge> &edges, std::vector<std::size_t> &next, std::vector<char> &fromTouch) {
  std::sort(edges.begin(), edges.end(), [](const GridEdge &a, const GridEdge &b) { return pointLess(a.from, b.from); });
  next.resize(edges.size());
  fromTouch.assign(edges.size(), 0);
  const auto fromLess = [](const GridEdge &e, TilePoint p) { return pointLess(e.from, p); };
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const TilePoint at = edges[e].to;
    const auto first = std::lower_bound(edges.begin(), edges.end(), at, fromLess);
    if (first == edges.end() || first->from != at) return false;
    std::size_t chosen = std::size_t(first - edges.begin());
    const int64_t backX = int64_t(edges[e].from.x) - at.x, backY = int64_t(edges[e].from.y) - at.y;
    for (std::size_t o = chosen + 1; o < edges.size() && edges[o].from == at; ++o) {
      fromTouch[o] = fromTouch[chosen] = 1;
      const GridEdge &candidate = edges[o], &best = edges[chosen];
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
bool walkRings(std::vector<GridEdge> &edges, std::vector<TileRing> &rings) {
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

// Each hole goes to the smallest exterior it lies in. When the result is
// not valid, a wrong choice only fails the test that follows.
bool assignHoles(std::vector<TileRing> &rings, TileMultiPolygon &result) {
  std::vector<TileRing> holes;
  std::vector<RingBox> exteriorBoxes;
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
      const RingBox box = boxOf(hole);
      for (std::size_t k = 0; k < result.size(); ++k) {
        if (!box.within(exteriorBoxes[k])) continue;
        if (owner < result.size() && exteriorBoxes[owner].area() <= exteriorBoxes[k].area()) continue;
        if (ringSide(hole, result[k].exterior) > 0) owner = k;  // a hole may touch it at corners
      }
    }
    if (owner == result.size()) return false;
    result[owner].holes.push_back(std::move(hole));
  }
  return true;
}

}  // namespace

void appendStretches(const TilePolygon &polygon, std::vector<Stretch> &stretches) {
  const auto addRing = [&](const TileRing &ring) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) stretches.push_back(stretchOf(ring[i], ring[i + 1 == n ? 0 : i + 1], 1));
  };
  addRing(polygon.exterior);
  for (const TileRing &hole : polygon.holes) addRing(hole);
}

void mergeStretches(std::vector<Stretch> &stretches) {
  std::sort(stretches.begin(), stretches.end(), [](const Stretch &a, const Stretch &b) {
    return a.low != b.low ? pointLess(a.low, b.low) : pointLess(a.high, b.high);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < stretches.size();) {
    Stretch merged = stretches[i];
    std::size_t j = i + 1;
    for (; j < stretches.size() && stretches[j].low == merged.low && stretches[j].high == merged.high; ++j) {
      merged.net += stretches[j].net;
    }
    if (merged.net != 0 && merged.low != merged.high) stretches[kept++] = merged;
    i = j;
  }
  stretches.resize(kept);
}

bool polygonsOfBoundary(std::vector<GridEdge> &edges, TileMultiPolygon &result) {
  static thread_local std::vector<TileRing> rings;
  result.clear();
  rings.clear();
  return walkRings(edges, rings) && assignHoles(rings, result) && isValidOnGrid(result);
}

}  // namespace detail
