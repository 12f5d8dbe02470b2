// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/grid_validity.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/corner_touches.h"
#include "core/detail/grid_arithmetic.h"

namespace bg = boost::geometry;

namespace {

using detail::orientation;
using detail::signOf;
using detail::Wide;

// One segment of one ring, with its box for the sweep.
struct SweepSegment {
  TilePoint from, to;
  int32_t minX, maxX, minY, maxY;
  uint32_t ring;      // ring number across the whole multipolygon
  uint32_t polygon;   // polygon number in the multipolygon
  uint32_t index;     // segment index in its ring
  uint32_t ringSize;  // segments (= points) of its ring
};

void addSegments(const TileRing &ring, uint32_t ringNumber, uint32_t polygonNumber,
                 std::vector<SweepSegment> &segments) {
  const uint32_t n = uint32_t(ring.size());
  for (uint32_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
    segments.push_back(SweepSegment{a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y),
                                    std::max(a.y, b.y), ringNumber, polygonNumber, i, n});
  }
}

// Closed segments whose boxes overlap: they meet unless both ends of one lie
// strictly on the same side of the other. (Collinear segments with
// overlapping boxes always meet.)
bool segmentsMeet(const SweepSegment &s, const SweepSegment &t) {
  const int o1 = signOf(orientation(s.from, s.to, t.from)), o2 = signOf(orientation(s.from, s.to, t.to));
  if (o1 * o2 > 0) return false;
  const int o3 = signOf(orientation(t.from, t.to, s.from)), o4 = signOf(orientation(t.from, t.to, s.to));
  return o3 * o4 <= 0;
}

// Neighbours in a ring share a point; they meet anywhere else only when the
// ring turns straight back there (a spike).
bool neighboursOverlap(const SweepSegment &first, const SweepSegment &second) {
  if (orientation(first.from, first.to, second.to) != 0) return false;
  const Wide dot = Wide(int64_t(first.to.x) - first.from.x) * (int64_t(second.to.x) - second.from.x) +
                   Wide(int64_t(first.to.y) - first.from.y) * (int64_t(second.to.y) - second.from.y);
  return dot < 0;
}

// Whether s and t, not neighbours of one ring, cross at a point inside
// both, or lie along each other for a stretch: a contact that no valid
// multipolygon has, wherever the segments lie.
bool crossOrOverlap(const SweepSegment &s, const SweepSegment &t) {
  const Wide o1 = orientation(s.from, s.to, t.from), o2 = orientation(s.from, s.to, t.to);
  if (o1 != 0 || o2 != 0) {
    return signOf(o1) * signOf(o2) < 0 &&
           signOf(orientation(t.from, t.to, s.from)) * signOf(orientation(t.from, t.to, s.to)) < 0;
  }
  // On one line: along x, or along y for an upright line.
  const bool upright = s.minX == s.maxX;
  const int32_t low = upright ? std::max(s.minY, t.minY) : std::max(s.minX, t.minX);
  const int32_t high = upright ? std::min(s.maxY, t.maxY) : std::min(s.maxX, t.maxX);
  return low < high;
}

bool neighbours(const SweepSegment &s, const SweepSegment &t) {
  const uint32_t n = s.ringSize;
  return s.ring == t.ring && ((s.index + 1) % n == t.index || (t.index + 1) % n == s.index);
}

// Whether s and t meet other than as neighbours of one ring at the point
// they share.
bool inContact(const SweepSegment &s, const SweepSegment &t) {
  if (s.ring == t.ring) {
    const uint32_t n = s.ringSize;
    if ((s.index + 1) % n == t.index) return neighboursOverlap(s, t);
    if ((t.index + 1) % n == s.index) return neighboursOverlap(t, s);
  }
  return segmentsMeet(s, t);
}

using PolygonPair = std::pair<uint32_t, uint32_t>;

PolygonPair orderedPair(uint32_t a, uint32_t b) { return a < b ? PolygonPair{a, b} : PolygonPair{b, a}; }

// Where the rings of a multipolygon are in contact: the polygons whose own
// rings meet, and the pairs of polygons whose rings meet each other. Every
// other pair of rings lies wholly inside or outside each other.
struct Contacts {
  std::vector<char> withinPolygon;           // by polygon number
  std::vector<PolygonPair> betweenPolygons;  // sorted, each pair once, lower number first
  bool crossing = false;                     // two segments cross or overlap (the search stopped there)
  // Whether every contact is at a corner both rings share (else some
  // segment's end lies inside another's, or a ring turns straight back),
  // and the rings passing those corners: kept only by a search that stops
  // at a crossing, which tests every meeting pair.
  bool onlyAtCorners = true;
  std::vector<CornerPass> cornerPasses;

  bool none() const {
    return betweenPolygons.empty() && std::find(withinPolygon.begin(), withinPolygon.end(), 1) == withinPolygon.end();
  }
  bool between(uint32_t a, uint32_t b) const {
    return std::binary_search(betweenPolygons.begin(), betweenPolygons.end(), orderedPair(a, b));
  }
};

CornerPass passAt(const SweepSegment &s, TilePoint at) {
  return CornerPass{at, s.polygon, s.ring, s.from == at ? s.index : (s.index + 1) % s.ringSize};
}

// Two segments that meet without crossing or overlapping: at an end they
// share, or else where one's end lies inside the other.
void recordCornerTouch(const SweepSegment &s, const SweepSegment &t, Contacts &contacts) {
  TilePoint at;
  if (s.from == t.from || s.from == t.to) {
    at = s.from;
  } else if (s.to == t.from || s.to == t.to) {
    at = s.to;
  } else {
    contacts.onlyAtCorners = false;
    return;
  }
  contacts.cornerPasses.push_back(passAt(s, at));
  contacts.cornerPasses.push_back(passAt(t, at));
}

// A sweep over x, each segment tested against those that start within its
// extent. When stopAtCrossing, segments that cross or overlap end the
// search: the multipolygon is not valid, whatever else touches.
void findContacts(std::vector<SweepSegment> &segments, bool stopAtCrossing, Contacts &contacts) {
  std::sort(segments.begin(), segments.end(),
            [](const SweepSegment &a, const SweepSegment &b) { return a.minX < b.minX; });
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SweepSegment &s = segments[i];
    for (std::size_t j = i + 1; j < segments.size() && segments[j].minX <= s.maxX; ++j) {
      const SweepSegment &t = segments[j];
      if (t.maxY < s.minY || t.minY > s.maxY) continue;
      const bool known = s.polygon == t.polygon ? contacts.withinPolygon[s.polygon]
                                                : contacts.between(s.polygon, t.polygon);
      if (known && !stopAtCrossing) continue;
      if (!inContact(s, t)) continue;
      if (stopAtCrossing) {
        if (neighbours(s, t)) {
          contacts.onlyAtCorners = false;
        } else if (crossOrOverlap(s, t)) {
          contacts.crossing = true;
          return;
        } else if (contacts.onlyAtCorners) {
          recordCornerTouch(s, t, contacts);
        }
      }
      if (known) continue;
      if (s.polygon == t.polygon) {
        contacts.withinPolygon[s.polygon] = 1;
      } else {
        const PolygonPair pair = orderedPair(s.polygon, t.polygon);
        contacts.betweenPolygons.insert(std::lower_bound(contacts.betweenPolygons.begin(),
                                                         contacts.betweenPolygons.end(), pair),
                                        pair);
      }
    }
  }
}

// Whether p lies inside ring, for a p known not to lie on it (crossing
// number along a ray towards +x).
bool insideRing(TilePoint p, const TileRing &ring) {
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    const Wide side = orientation(a, b, p);
    if (b.y > a.y ? side > 0 : side < 0) inside = !inside;
  }
  return inside;
}

bool insideAnyHole(TilePoint p, const TilePolygon &polygon, const std::vector<RingBox> &holeBoxes) {
  const RingBox point{p.x, p.x, p.y, p.y};
  for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
    if (point.within(holeBoxes[h]) && insideRing(p, polygon.holes[h])) return true;
  }
  return false;
}

// Rings not in contact lie wholly inside or outside each other, so one
// point of a ring tells where all of it is. Rings in contact are left to
// the library's test (contactsAreValid).
bool nestedAsRequired(const TileMultiPolygon &multipolygon, const Contacts &contacts) {
  // The common case (a building, say): one ring, nothing to nest.
  if (multipolygon.size() == 1 && multipolygon[0].holes.empty()) return true;
  std::vector<RingBox> exteriorBoxes;
  std::vector<std::vector<RingBox>> holeBoxes(multipolygon.size());
  exteriorBoxes.reserve(multipolygon.size());
  for (std::size_t k = 0; k < multipolygon.size(); ++k) {
    const TilePolygon &polygon = multipolygon[k];
    exteriorBoxes.push_back(boxOf(polygon.exterior));
    for (const TileRing &hole : polygon.holes) holeBoxes[k].push_back(boxOf(hole));
    if (contacts.withinPolygon[k]) continue;
    for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
      if (!holeBoxes[k][h].within(exteriorBoxes[k]) || !insideRing(polygon.holes[h][0], polygon.exterior)) {
        return false;
      }
      for (std::size_t g = 0; g < polygon.holes.size(); ++g) {
        if (g != h && holeBoxes[k][h].within(holeBoxes[k][g]) && insideRing(polygon.holes[h][0], polygon.holes[g])) {
          return false;
        }
      }
    }
  }
  // A polygon whose exterior lies in another's interior (inside its
  // exterior and in none of its holes) overlaps it.
  for (std::size_t k = 0; k < multipolygon.size(); ++k) {
    const TilePoint p = multipolygon[k].exterior[0];
    for (std::size_t m = 0; m < multipolygon.size(); ++m) {
      if (m == k || !exteriorBoxes[k].overlaps(exteriorBoxes[m])) continue;
      if (contacts.between(uint32_t(k), uint32_t(m))) continue;
      if (insideRing(p, multipolygon[m].exterior) && !insideAnyHole(p, multipolygon[m], holeBoxes[m])) return false;
    }
  }
  return true;
}

void appendClosedRing(const TileRing &ring, GeoRing &out) {
  out.reserve(ring.size() + 1);
  for (const TilePoint &p : ring) out.push_back(gridPlanePoint(p.x, p.y));
  out.push_back(out.front());
}

}  // namespace

GeoMultiPolygon gridPlaneOf(const TileMultiPolygon &multipolygon) {
  GeoMultiPolygon result;
  result.resize(multipolygon.size());
  for (std::size_t k = 0; k < multipolygon.size(); ++k) {
    appendClosedRing(multipolygon[k].exterior, result[k].outer());
    result[k].inners().resize(multipolygon[k].holes.size());
    for (std::size_t h = 0; h < multipolygon[k].holes.size(); ++h) {
      appendClosedRing(multipolygon[k].holes[h], result[k].inners()[h]);
    }
  }
  return result;
}

namespace {

// The conditions of a valid multipolygon hold polygon by polygon and pair
// by pair, so only the polygons whose own rings meet and the pairs whose
// rings meet each other go to the library's full test: rings that touch
// can be valid where they touch at single points that leave every interior
// connected. On grid integers its predicates are exact. Testing pairs, not
// the whole feature, spares the library comparing every pair of parts
// whose boxes overlap, which costs most on the large combined features of
// low zooms.
bool contactsAreValid(const TileMultiPolygon &multipolygon, const Contacts &contacts) {
  for (std::size_t k = 0; k < multipolygon.size(); ++k) {
    if (contacts.withinPolygon[k] && !bg::is_valid(gridPlaneOf(TileMultiPolygon{multipolygon[k]}))) return false;
  }
  for (const auto &[a, b] : contacts.betweenPolygons) {
    if (!bg::is_valid(gridPlaneOf(TileMultiPolygon{multipolygon[a], multipolygon[b]}))) return false;
  }
  return true;
}

}  // namespace

namespace {

// The contacts of the multipolygon's rings, in buffers kept per thread: the
// test runs on every polygon feature written.
Contacts &contactsOf(const TileMultiPolygon &multipolygon, bool stopAtCrossing) {
  static thread_local std::vector<SweepSegment> segments;
  static thread_local Contacts contacts;
  segments.clear();
  uint32_t ringNumber = 0;
  for (uint32_t k = 0; k < multipolygon.size(); ++k) {
    addSegments(multipolygon[k].exterior, ringNumber++, k, segments);
    for (const TileRing &hole : multipolygon[k].holes) addSegments(hole, ringNumber++, k, segments);
  }
  contacts.withinPolygon.assign(multipolygon.size(), 0);
  contacts.betweenPolygons.clear();
  contacts.crossing = false;
  contacts.onlyAtCorners = true;
  contacts.cornerPasses.clear();
  findContacts(segments, stopAtCrossing, contacts);
  return contacts;
}

}  // namespace

bool isValidOnGrid(const TileMultiPolygon &multipolygon) {
  Contacts &contacts = contactsOf(multipolygon, true);
  if (contacts.crossing) return false;
  if (!contacts.none()) {
    const TouchVerdict verdict = contacts.onlyAtCorners
                                     ? cornerTouchesVerdict(multipolygon, contacts.cornerPasses, contacts.withinPolygon,
                                                            contacts.betweenPolygons)
                                     : TouchVerdict::unknown;
    if (verdict == TouchVerdict::invalid) return false;
    if (verdict == TouchVerdict::unknown && !contactsAreValid(multipolygon, contacts)) return false;
  }
  return nestedAsRequired(multipolygon, contacts);
}

namespace {

// The pairs not in contact of which one polygon lies in the other's
// interior: its exterior is inside the other's and in none of its holes.
// Without contact one point tells where the whole ring is. Candidates are
// the polygons whose boxes lie within the other's, found in the order of
// their left edges.
std::vector<PolygonPair> nestedPairs(const TileMultiPolygon &multipolygon, const Contacts &contacts) {
  std::vector<PolygonPair> nested;
  if (multipolygon.size() < 2) return nested;
  std::vector<RingBox> boxes;
  boxes.reserve(multipolygon.size());
  for (const TilePolygon &polygon : multipolygon) boxes.push_back(boxOf(polygon.exterior));
  std::vector<uint32_t> byLeft(multipolygon.size());
  for (uint32_t k = 0; k < byLeft.size(); ++k) byLeft[k] = k;
  std::sort(byLeft.begin(), byLeft.end(), [&](uint32_t a, uint32_t b) { return boxes[a].minX < boxes[b].minX; });
  std::vector<RingBox> holeBoxes;
  for (uint32_t outer = 0; outer < multipolygon.size(); ++outer) {
    const RingBox &box = boxes[outer];
    auto candidate = std::lower_bound(byLeft.begin(), byLeft.end(), box.minX,
                                      [&](uint32_t k, int32_t x) { return boxes[k].minX < x; });
    bool holeBoxesMade = false;
    for (; candidate != byLeft.end() && boxes[*candidate].minX <= box.maxX; ++candidate) {
      const uint32_t inner = *candidate;
      if (inner == outer || !boxes[inner].within(box) || contacts.between(inner, outer)) continue;
      const TilePoint p = multipolygon[inner].exterior[0];
      if (!insideRing(p, multipolygon[outer].exterior)) continue;
      if (!holeBoxesMade) {
        holeBoxes.clear();
        for (const TileRing &hole : multipolygon[outer].holes) holeBoxes.push_back(boxOf(hole));
        holeBoxesMade = true;
      }
      if (!insideAnyHole(p, multipolygon[outer], holeBoxes)) nested.push_back(orderedPair(inner, outer));
    }
  }
  return nested;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> polygonsThatMeet(const TileMultiPolygon &multipolygon) {
  const Contacts &contacts = contactsOf(multipolygon, false);
  std::vector<PolygonPair> pairs = nestedPairs(multipolygon, contacts);
  if (pairs.empty()) return contacts.betweenPolygons;
  pairs.insert(pairs.end(), contacts.betweenPolygons.begin(), contacts.betweenPolygons.end());
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

int pointSideOfRing(TilePoint p, const TileRing &ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
    if (orientation(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
        std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y)) {
      return 0;
    }
  }
  return insideRing(p, ring) ? 1 : -1;
}

int ringSide(const TileRing &ring, const TileRing &other) {
  for (const TilePoint &p : ring) {
    if (const int side = pointSideOfRing(p, other)) return side;
  }
  return 0;
}

namespace {

// Twice the signed area of a ring by the surveyor's formula, as a decoder
// computes it on the grid (y down): positive for an exterior ring, negative
// for a hole. Formed relative to the first point in 128 bits, so that no
// coordinate the grid can hold overflows it; the closing point, repeated or
// not, adds nothing relative to the first.
Wide doubledGridArea(const std::vector<TilePoint> &ring) {
  Wide sum = 0;
  const TilePoint origin = ring.front();
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const Wide x0 = Wide(ring[i].x) - origin.x, y0 = Wide(ring[i].y) - origin.y;
    const Wide x1 = Wide(ring[i + 1].x) - origin.x, y1 = Wide(ring[i + 1].y) - origin.y;
    sum += x0 * y1 - x1 * y0;
  }
  return sum;
}

}  // namespace

TileRing writtenRing(const std::vector<TilePoint> &closedPath) {
  TileRing ring;
  if (closedPath.size() < 2) return ring;
  std::size_t end = closedPath.size() - 1;
  while (end > 1 && closedPath[end - 1] == closedPath[0]) --end;
  ring.reserve(end);
  ring.push_back(closedPath[0]);
  for (std::size_t i = 1; i < end; ++i) {
    if (closedPath[i] != ring.back()) ring.push_back(closedPath[i]);
  }
  return ring;
}

int gridAreaSign(const std::vector<TilePoint> &ring) {
  if (ring.size() < 3) return 0;
  const Wide area = doubledGridArea(ring);
  return (area > 0) - (area < 0);
}

bool keepsItsRole(const TileRing &ring, RingRole role) {
  return gridAreaSign(ring) == (role == RingRole::exterior ? 1 : -1);
}

RingBox boxOf(const TileRing &ring) {
  RingBox box{ring[0].x, ring[0].x, ring[0].y, ring[0].y};
  for (const TilePoint &p : ring) {
    box.minX = std::min(box.minX, p.x), box.maxX = std::max(box.maxX, p.x);
    box.minY = std::min(box.minY, p.y), box.maxY = std::max(box.maxY, p.y);
  }
  return box;
}
