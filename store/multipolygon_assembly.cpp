// Joining a relation's member ways into rings and the rings into polygons.

// GCC 12 reports the rescale factor inside Boost.Geometry's relate as maybe
// used uninitialized after inlining; the library assigns it before use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/element_store.h"

namespace {

// A member way still to be joined. `used` points into the used-way map, so
// two entries for one way id share their flag.
struct PendingWay {
  const WayNodeIds *nodes;
  bool *used;
};

// The four ways a way's ends can meet a ring's ends, tried in this order.
bool attachToRing(NodeRing &ring, const WayNodeIds &nodes) {
  if (ring.back() == nodes.front()) {
    ring.insert(ring.end(), nodes.begin(), nodes.end());
  } else if (ring.back() == nodes.back()) {
    ring.insert(ring.end(), nodes.rbegin(), nodes.rend());
  } else if (ring.front() == nodes.back()) {
    ring.insert(ring.begin(), nodes.begin(), nodes.end());
  } else if (ring.front() == nodes.front()) {
    ring.insert(ring.begin(), nodes.rbegin(), nodes.rend());
  } else {
    return false;
  }
  return true;
}

// One pass over the ways not yet used: each open way is attached to the
// first ring it meets. A closed way is never attached; it waits until it
// starts its own ring.
std::size_t attachPass(std::vector<NodeRing> &rings, std::vector<PendingWay> &pending) {
  std::size_t attached = 0;
  for (PendingWay &way : pending) {
    if (*way.used) continue;
    const WayNodeIds &nodes = *way.nodes;
    if (nodes.front() == nodes.back()) continue;
    for (NodeRing &ring : rings) {
      if (!attachToRing(ring, nodes)) continue;
      *way.used = true;
      ++attached;
      break;
    }
  }
  return attached;
}

void dropUsed(std::vector<PendingWay> &pending) {
  pending.erase(std::remove_if(pending.begin(), pending.end(), [](const PendingWay &way) { return *way.used; }),
                pending.end());
}

// Twice the area enclosed by the ring, whichever its orientation and
// whether or not it repeats its first point at the end.
double absoluteRingArea(const GeoRing &ring) {
  double sum = 0;
  for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
    const GeoPoint &a = ring[i], &b = ring[(i + 1) % n];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return std::fabs(sum);
}

// A closed, clockwise copy: the relation test below reads rings as areas,
// and Boost.Geometry's relate assumes the ring type's closure and
// orientation.
GeoRing correctedRing(GeoRing ring) {
  boost::geometry::correct(ring);
  return ring;
}

// The inner ring lies within the outer ring: DE-9IM "T*F**F***".
bool ringWithin(const GeoRing &inner, const GeoBox &innerBox, const GeoRing &outer, const GeoBox &outerBox) {
  // Within implies envelope containment: most pairs are settled here.
  if (!boost::geometry::covered_by(innerBox, outerBox)) return false;
  return boost::geometry::relate(inner, outer, boost::geometry::de9im::mask("T*F**F***"));
}

struct AreaRing {
  GeoRing ring;  // closed and clockwise
  GeoBox envelope;
  double area = 0;
};

AreaRing makeAreaRing(const GeoRing &points) {
  AreaRing result{correctedRing(points), GeoBox(), absoluteRingArea(points)};
  if (!result.ring.empty()) boost::geometry::envelope(result.ring, result.envelope);
  return result;
}

// The position of the smallest outer ring that `inner` lies within, or
// outers.size() when it lies within none. The smallest is the innermost:
// outer rings that contain one another (an island in a lake in a park) must
// not all take the same hole.
std::size_t innermostContainingOuter(const AreaRing &inner, const std::vector<AreaRing> &outers) {
  std::size_t best = outers.size();
  // A ring that encloses no area has no interior to lie within another's.
  if (inner.area == 0) return best;
  double bestArea = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < outers.size(); ++i) {
    const AreaRing &outer = outers[i];
    if (outer.area == 0 || !(outer.area < bestArea)) continue;
    if (!ringWithin(inner.ring, inner.envelope, outer.ring, outer.envelope)) continue;
    best = i;
    bestArea = outer.area;
  }
  return best;
}

}  // namespace

void ElementStore::joinWaysIntoRings(std::vector<NodeRing> &rings, UsedWays &usedWays, const WayId *first,
                                     const WayId *last) {
  // Each way is looked up once: the passes below compare node ids only.
  std::vector<PendingWay> pending;
  pending.reserve(std::size_t(last - first));
  for (const WayId *id = first; id != last; ++id) {
    bool &used = usedWays.emplace(*id, false).first->second;
    if (used) continue;
    const WayNodeIds &nodes = wayNodeIds(*id);
    // A way without nodes has no ends to meet a ring with.
    if (nodes.empty()) {
      used = true;
      continue;
    }
    pending.push_back(PendingWay{&nodes, &used});
  }
  dropUsed(pending);
  while (!pending.empty()) {
    if (attachPass(rings, pending) == 0) {
      // Nothing met a ring: the first way left starts a new one.
      PendingWay &start = pending.front();
      rings.emplace_back(start.nodes->begin(), start.nodes->end());
      *start.used = true;
    }
    dropUsed(pending);
  }
}

GeoMultiPolygon ElementStore::assembleMultipolygon(const WayId *outerFirst, const WayId *outerLast,
                                                   const WayId *innerFirst, const WayId *innerLast) {
  GeoMultiPolygon result;
  if (outerFirst == outerLast) return result;

  UsedWays usedWays;
  std::vector<NodeRing> outerRings, innerRings;
  joinWaysIntoRings(outerRings, usedWays, outerFirst, outerLast);
  joinWaysIntoRings(innerRings, usedWays, innerFirst, innerLast);

  std::vector<AreaRing> outers, inners;
  outers.reserve(outerRings.size());
  inners.reserve(innerRings.size());
  GeoRing points;
  for (const NodeRing &ring : outerRings) {
    points.clear();
    ringFromNodes(points, ring.begin(), ring.end());
    outers.push_back(makeAreaRing(points));
  }
  for (const NodeRing &ring : innerRings) {
    points.clear();
    ringFromNodes(points, ring.begin(), ring.end());
    inners.push_back(makeAreaRing(points));
  }

  std::vector<std::size_t> owners;
  owners.reserve(inners.size());
  for (const AreaRing &inner : inners) owners.push_back(innermostContainingOuter(inner, outers));

  result.resize(outers.size());
  for (std::size_t i = 0; i < outers.size(); ++i) result[i].outer() = std::move(outers[i].ring);
  // Holes are taken in inner-ring order, so each polygon's holes keep it;
  // an inner ring within no outer ring is dropped.
  for (std::size_t i = 0; i < inners.size(); ++i)
    if (owners[i] < result.size()) result[owners[i]].inners().push_back(std::move(inners[i].ring));
  boost::geometry::correct(result);
  return result;
}
