#include "core/grid_union.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/detail/grid_edges.h"

namespace {

using detail::angleLess;
using detail::GridEdge;
using detail::orientation;
using detail::pointLess;
using detail::signOf;
using detail::Stretch;
using detail::stretchOf;
using detail::Wide;

// Cutting settles in one or two rounds; one that goes on is given up.
constexpr int kCuttingRounds = 8;

// a / b rounded to the nearest integer, halves upward.
int64_t roundedQuotient(Wide a, Wide b) {
  if (b < 0) a = -a, b = -b;
  const Wide twice = 2 * a + b, divisor = 2 * b;
  return int64_t(twice >= 0 ? twice / divisor : -((-twice + divisor - 1) / divisor));
}

bool crossInside(const Stretch &s, const Stretch &t) {
  return signOf(orientation(s.low, s.high, t.low)) * signOf(orientation(s.low, s.high, t.high)) < 0 &&
         signOf(orientation(t.low, t.high, s.low)) * signOf(orientation(t.low, t.high, s.high)) < 0;
}

// The grid corner nearest to where s and t cross.
TilePoint roundedCrossing(const Stretch &s, const Stretch &t) {
  const Wide dx = Wide(s.high.x) - s.low.x, dy = Wide(s.high.y) - s.low.y;
  const Wide ex = Wide(t.high.x) - t.low.x, ey = Wide(t.high.y) - t.low.y;
  const Wide along = (Wide(t.low.x) - s.low.x) * ey - (Wide(t.low.y) - s.low.y) * ex;  // / den along s
  const Wide den = dx * ey - dy * ex;
  return TilePoint{int32_t(s.low.x + roundedQuotient(dx * along, den)),
                   int32_t(s.low.y + roundedQuotient(dy * along, den))};
}

// Whether p lies on s between its ends.
bool insideStretch(const Stretch &s, TilePoint p) {
  if (p == s.low || p == s.high) return false;
  if (p.x < s.low.x || p.x > s.high.x || p.y < std::min(s.low.y, s.high.y) || p.y > std::max(s.low.y, s.high.y)) {
    return false;
  }
  return orientation(s.low, s.high, p) == 0;
}

using Cut = std::pair<std::size_t, TilePoint>;  // a stretch and a corner to cut it at

void cutAt(const Stretch &s, std::size_t index, TilePoint p, std::vector<Cut> &cuts) {
  if (p != s.low && p != s.high) cuts.emplace_back(index, p);
}

// One round: each stretch is cut at the ends of others that lie inside it
// and at the rounded corner of each crossing. Returns whether any was cut.
bool cutOnce(std::vector<Stretch> &all) {
  static thread_local std::vector<Cut> cuts;
  cuts.clear();
  std::sort(all.begin(), all.end(), [](const Stretch &a, const Stretch &b) { return a.low.x < b.low.x; });
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Stretch &s = all[i];
    const int32_t sMinY = std::min(s.low.y, s.high.y), sMaxY = std::max(s.low.y, s.high.y);
    for (std::size_t j = i + 1; j < all.size() && all[j].low.x <= s.high.x; ++j) {
      const Stretch &t = all[j];
      if (std::max(t.low.y, t.high.y) < sMinY || std::min(t.low.y, t.high.y) > sMaxY) continue;
      if (crossInside(s, t)) {
        const TilePoint at = roundedCrossing(s, t);
        cutAt(s, i, at, cuts);
        cutAt(t, j, at, cuts);
        continue;
      }
      for (const TilePoint p : {t.low, t.high})
        if (insideStretch(s, p)) cuts.emplace_back(i, p);
      for (const TilePoint p : {s.low, s.high})
        if (insideStretch(t, p)) cuts.emplace_back(j, p);
    }
  }
  if (cuts.empty()) return false;
  // Along a stretch its cuts come in the order of their projection on it.
  std::sort(cuts.begin(), cuts.end(), [&](const Cut &a, const Cut &b) {
    if (a.first != b.first) return a.first < b.first;
    const Stretch &s = all[a.first];
    const auto along = [&](TilePoint p) {
      return (Wide(p.x) - s.low.x) * (Wide(s.high.x) - s.low.x) + (Wide(p.y) - s.low.y) * (Wide(s.high.y) - s.low.y);
    };
    return along(a.second) < along(b.second);
  });
  for (std::size_t c = 0; c < cuts.size();) {
    const std::size_t index = cuts[c].first;
    const Stretch whole = all[index];
    TilePoint from = whole.low;
    for (; c < cuts.size() && cuts[c].first == index; ++c) {
      if (cuts[c].second == from) continue;
      all.push_back(stretchOf(from, cuts[c].second, whole.net));
      from = cuts[c].second;
    }
    all[index] = stretchOf(from, whole.high, whole.net);
  }
  return true;
}

// The faces of the plane cut by the stretches, each stretch's two sides
// given as half-edges: 2i runs from low to high, 2i + 1 back. The face of a
// half-edge is the one on its left.
struct Faces {
  std::vector<uint32_t> faceOf;     // by half-edge
  std::vector<uint32_t> next;       // by half-edge: the one after it round its face
  std::vector<uint32_t> firstHalf;  // by face: one of its half-edges
  std::vector<Wide> area;           // twice the signed area, by face
};

TilePoint halfFrom(const std::vector<Stretch> &all, std::size_t half) {
  return half % 2 == 0 ? all[half / 2].low : all[half / 2].high;
}
TilePoint halfTo(const std::vector<Stretch> &all, std::size_t half) {
  return half % 2 == 0 ? all[half / 2].high : all[half / 2].low;
}

// Each face is traced by going on, at every corner, along the half-edge
// that comes first clockwise from the one back: the face on the left.
Faces traceFaces(const std::vector<Stretch> &all) {
  const std::size_t halves = 2 * all.size();
  std::vector<uint32_t> order(halves);
  for (uint32_t h = 0; h < halves; ++h) order[h] = h;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const TilePoint fa = halfFrom(all, a), fb = halfFrom(all, b);
    if (fa != fb) return pointLess(fa, fb);
    const TilePoint ta = halfTo(all, a), tb = halfTo(all, b);
    return angleLess(int64_t(ta.x) - fa.x, int64_t(ta.y) - fa.y, int64_t(tb.x) - fb.x, int64_t(tb.y) - fb.y);
  });
  // The half-edge before each in the counter-clockwise order of its corner.
  std::vector<uint32_t> previous(halves);
  for (std::size_t i = 0; i < halves;) {
    std::size_t j = i + 1;
    while (j < halves && halfFrom(all, order[j]) == halfFrom(all, order[i])) ++j;
    for (std::size_t k = i; k < j; ++k) previous[order[k]] = order[k == i ? j - 1 : k - 1];
    i = j;
  }
  Faces faces;
  constexpr uint32_t kNone = UINT32_MAX;
  faces.faceOf.assign(halves, kNone);
  faces.next.resize(halves);
  for (uint32_t h = 0; h < halves; ++h) faces.next[h] = previous[h ^ 1u];  // first clockwise from the way back
  for (uint32_t start = 0; start < halves; ++start) {
    if (faces.faceOf[start] != kNone) continue;
    const uint32_t face = uint32_t(faces.area.size());
    Wide area = 0;
    const TilePoint origin = halfFrom(all, start);
    uint32_t h = start;
    do {
      faces.faceOf[h] = face;
      const TilePoint a = halfFrom(all, h), b = halfTo(all, h);
      area += (Wide(a.x) - origin.x) * (Wide(b.y) - origin.y) - (Wide(b.x) - origin.x) * (Wide(a.y) - origin.y);
      h = faces.next[h];
    } while (h != start && faces.faceOf[h] == kNone);
    if (h != start) {  // cannot happen on a cut plane; refuse rather than loop
      faces.area.clear();
      return faces;
    }
    faces.area.push_back(area);
    faces.firstHalf.push_back(start);
  }
  return faces;
}

// The winding number of p, on none of the stretches, over those of
// stretches that are not marked skip.
int windingAt(TilePoint p, const std::vector<Stretch> &all, const std::vector<uint32_t> &component, uint32_t skip) {
  int winding = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (component[i] == skip) continue;
    const Stretch &s = all[i];
    if (s.low.y <= p.y) {
      if (s.high.y > p.y && orientation(s.low, s.high, p) > 0) winding += s.net;
    } else if (s.high.y <= p.y && orientation(s.low, s.high, p) < 0) {
      winding -= s.net;
    }
  }
  return winding;
}

// The cover of every face, counted across the stretches from each
// component's unbounded face (the one traced clockwise), whose own cover
// comes from the components around it. False when the counts disagree.
bool coverOfFaces(const std::vector<Stretch> &all, const Faces &faces, std::vector<int> &cover) {
  const std::size_t faceCount = faces.area.size();
  constexpr int kUnknown = INT32_MIN;
  cover.assign(faceCount, kUnknown);
  std::vector<uint32_t> componentOfFace(faceCount, UINT32_MAX), componentOfStretch(all.size()), outer;
  std::vector<uint32_t> pending;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (faces.area[f] >= 0 || componentOfFace[f] != UINT32_MAX) continue;
    const uint32_t component = uint32_t(outer.size());
    outer.push_back(f);
    cover[f] = 0;
    componentOfFace[f] = component;
    pending.assign(1, f);
    while (!pending.empty()) {
      const uint32_t face = pending.back();
      pending.pop_back();
      uint32_t h = faces.firstHalf[face];
      do {
        componentOfStretch[h / 2] = component;
        const int netLeft = h % 2 == 0 ? all[h / 2].net : -all[h / 2].net;
        const uint32_t other = faces.faceOf[h ^ 1u];
        const int expected = cover[face] - netLeft;
        if (cover[other] == kUnknown) {
          cover[other] = expected;
          componentOfFace[other] = component;
          pending.push_back(other);
        } else if (cover[other] != expected) {
          return false;
        }
        h = faces.next[h];
      } while (h != faces.firstHalf[face]);
    }
  }
  if (std::find(cover.begin(), cover.end(), kUnknown) != cover.end()) return false;
  if (outer.size() > 1) {
    std::vector<int> base(outer.size());
    for (uint32_t c = 0; c < outer.size(); ++c)
      base[c] = windingAt(halfFrom(all, faces.firstHalf[outer[c]]), all, componentOfStretch, c);
    for (uint32_t f = 0; f < faceCount; ++f) cover[f] += base[componentOfFace[f]];
  }
  return true;
}

}  // namespace

bool unionOnGrid(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group, TileMultiPolygon &result) {
  static thread_local std::vector<Stretch> all;
  static thread_local std::vector<int> cover;
  static thread_local std::vector<GridEdge> boundary;
  all.clear();
  for (std::size_t k : group) detail::appendStretches(polygons[k], all);
  int round = 0;
  while (cutOnce(all)) {
    if (++round == kCuttingRounds) return false;
  }
  detail::mergeStretches(all);
  const Faces faces = traceFaces(all);
  if (faces.area.empty() || !coverOfFaces(all, faces, cover)) return false;
  boundary.clear();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int left = cover[faces.faceOf[2 * i]], right = cover[faces.faceOf[2 * i + 1]];
    if (left < 0 || right < 0) return false;  // a polygon turned inside out
    if ((left > 0) == (right > 0)) continue;
    boundary.push_back(left > 0 ? GridEdge{all[i].low, all[i].high} : GridEdge{all[i].high, all[i].low});
  }
  return detail::polygonsOfBoundary(boundary, result);
}
