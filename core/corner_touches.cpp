#include "core/corner_touches.h"

#include <algorithm>
#include <numeric>

#include "core/detail/grid_arithmetic.h"

namespace {

// An edge leaving a corner, as a vector from it: the edge a ring goes on
// by (out), or the one it came in by, pointing back.
struct Ray {
  int64_t x, y;
  bool out;
};

bool rayLess(const Ray &a, const Ray &b) { return detail::angleLess(a.x, a.y, b.x, b.y); }

bool passLess(const CornerPass &a, const CornerPass &b) {
  if (a.at.x != b.at.x) return a.at.x < b.at.x;
  if (a.at.y != b.at.y) return a.at.y < b.at.y;
  return a.ring != b.ring ? a.ring < b.ring : a.vertex < b.vertex;
}

bool samePass(const CornerPass &a, const CornerPass &b) {
  return a.at == b.at && a.ring == b.ring && a.vertex == b.vertex;
}

// Every ring has the interior on its left, so around a corner the edges
// must alternate, out and in, or two interiors overlap there (or a ring
// crosses another). [first, last) are the passes of one corner.
TouchVerdict turnsAtCorner(const std::vector<const TileRing *> &rings, const CornerPass *first,
                           const CornerPass *last) {
  static thread_local std::vector<Ray> rays;
  rays.clear();
  for (const CornerPass *pass = first; pass != last; ++pass) {
    if (pass + 1 != last && pass[1].ring == pass->ring) return TouchVerdict::unknown;  // a ring touching itself
    const TileRing &ring = *rings[pass->ring];
    const std::size_t n = ring.size();
    const TilePoint next = ring[(pass->vertex + 1) % n], previous = ring[(pass->vertex + n - 1) % n];
    rays.push_back(Ray{int64_t(next.x) - pass->at.x, int64_t(next.y) - pass->at.y, true});
    rays.push_back(Ray{int64_t(previous.x) - pass->at.x, int64_t(previous.y) - pass->at.y, false});
  }
  std::sort(rays.begin(), rays.end(), rayLess);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray &a = rays[i], &b = rays[(i + 1) % rays.size()];
    if (!rayLess(a, b) && !rayLess(b, a)) return TouchVerdict::unknown;  // edges along each other
    if (a.out == b.out) return TouchVerdict::invalid;
  }
  return TouchVerdict::valid;
}

// A polygon's interior is connected unless its rings, linked through the
// corners where they touch, close a loop: a hole that touches its shell
// twice, say, cuts the interior in two.
bool interiorsConnected(std::size_t ringCount, const std::vector<CornerPass> &passes) {
  std::vector<uint32_t> parent(ringCount);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](uint32_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  std::vector<std::pair<uint32_t, uint32_t>> firstOfPolygon;  // (polygon, ring) at the current corner
  for (std::size_t i = 0; i < passes.size(); ++i) {
    if (i == 0 || passes[i].at != passes[i - 1].at) firstOfPolygon.clear();
    const CornerPass &pass = passes[i];
    const auto found = std::find_if(firstOfPolygon.begin(), firstOfPolygon.end(),
                                    [&](const auto &entry) { return entry.first == pass.polygon; });
    if (found == firstOfPolygon.end()) {
      firstOfPolygon.emplace_back(pass.polygon, pass.ring);
      continue;
    }
    const uint32_t a = root(pass.ring), b = root(found->second);
    if (a == b) return false;
    parent[a] = b;
  }
  return true;
}

// Whether ring lies in polygon's interior (1), outside it (-1), or cannot
// be told by one point (0): its first point on no ring of the polygon
// decides.
int sideOfInterior(const TileRing &ring, const TilePolygon &polygon) {
  for (const TilePoint &p : ring) {
    const int side = pointSideOfRing(p, polygon.exterior);
    if (side < 0) return -1;
    if (side == 0) continue;
    int inHole = 0;
    for (const TileRing &hole : polygon.holes) {
      inHole = pointSideOfRing(p, hole);
      if (inHole >= 0) break;
    }
    if (inHole == 0 && !polygon.holes.empty()) continue;
    return inHole > 0 ? -1 : 1;
  }
  return 0;
}

// Holes must lie in their shell and outside each other (a hole inside
// another lies within its box).
TouchVerdict holesInPlace(const TilePolygon &polygon) {
  std::vector<RingBox> boxes;
  boxes.reserve(polygon.holes.size());
  for (const TileRing &hole : polygon.holes) boxes.push_back(boxOf(hole));
  for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
    const int side = ringSide(polygon.holes[h], polygon.exterior);
    if (side == 0) return TouchVerdict::unknown;
    if (side < 0) return TouchVerdict::invalid;
    for (std::size_t g = 0; g < polygon.holes.size(); ++g) {
      if (g == h || !boxes[h].within(boxes[g])) continue;
      const int within = ringSide(polygon.holes[h], polygon.holes[g]);
      if (within == 0) return TouchVerdict::unknown;
      if (within > 0) return TouchVerdict::invalid;
    }
  }
  return TouchVerdict::valid;
}

}  // namespace

TouchVerdict cornerTouchesVerdict(const TileMultiPolygon &multipolygon, std::vector<CornerPass> &passes,
                                  const std::vector<char> &touchingWithin,
                                  const std::vector<std::pair<uint32_t, uint32_t>> &touchingBetween) {
  std::vector<const TileRing *> rings;
  for (const TilePolygon &polygon : multipolygon) {
    rings.push_back(&polygon.exterior);
    for (const TileRing &hole : polygon.holes) rings.push_back(&hole);
  }
  std::sort(passes.begin(), passes.end(), passLess);
  passes.erase(std::unique(passes.begin(), passes.end(), samePass), passes.end());
  for (std::size_t i = 0; i < passes.size();) {
    std::size_t j = i + 1;
    while (j < passes.size() && passes[j].at == passes[i].at) ++j;
    const TouchVerdict turns = turnsAtCorner(rings, passes.data() + i, passes.data() + j);
    if (turns != TouchVerdict::valid) return turns;
    i = j;
  }
  if (!interiorsConnected(rings.size(), passes)) return TouchVerdict::invalid;
  for (std::size_t k = 0; k < multipolygon.size(); ++k) {
    if (!touchingWithin[k]) continue;
    const TouchVerdict holes = holesInPlace(multipolygon[k]);
    if (holes != TouchVerdict::valid) return holes;
  }
  for (const auto &[a, b] : touchingBetween) {
    for (const auto &[inner, outer] : {std::make_pair(a, b), std::make_pair(b, a)}) {
      const int side = sideOfInterior(multipolygon[inner].exterior, multipolygon[outer]);
      if (side == 0) return TouchVerdict::unknown;
      if (side > 0) return TouchVerdict::invalid;
    }
  }
  return TouchVerdict::valid;
}
