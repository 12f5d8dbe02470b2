// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/polygon_cascade.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

void appendMoved(GeoMultiPolygon &to, GeoMultiPolygon &from) {
  for (GeoPolygon &polygon : from) {
    if (!polygon.outer().empty()) to.push_back(std::move(polygon));  // the overlay drops empty ones too
  }
}

bool boxIsEmpty(const GeoBox &box) { return !(box.min_corner().x() <= box.max_corner().x()); }

// The two coordinates' 16-bit places within the box, interleaved.
uint32_t zOrderKey(const GeoBox &box, const GeoPoint &p) {
  const auto place = [](double v, double low, double high) -> uint32_t {
    if (!(high > low)) return 0;
    return uint32_t(std::clamp((v - low) / (high - low), 0.0, 1.0) * 65535.0);
  };
  const uint32_t x = place(p.x(), box.min_corner().x(), box.max_corner().x());
  const uint32_t y = place(p.y(), box.min_corner().y(), box.max_corner().y());
  uint32_t key = 0;
  for (int bit = 0; bit < 16; ++bit) key |= ((x >> bit) & 1u) << (2 * bit) | ((y >> bit) & 1u) << (2 * bit + 1);
  return key;
}

}  // namespace

void PolygonCascade::add(GeoMultiPolygon &&polygons) {
  GeoBox box;
  bg::assign_inverse(box);
  for (const GeoPolygon &polygon : polygons) bg::expand(box, bg::return_envelope<GeoBox>(polygon.outer()));
  leaves_.push_back(Leaf{std::move(polygons), box, false});
}

GeoMultiPolygon PolygonCascade::take(const LeafFailure &onFailure) {
  return unionOfGroups(LeafLinks(), nullptr, onFailure);
}

GeoMultiPolygon PolygonCascade::takeLinked(const LeafLinks &links, const std::vector<bool> &linkedByBox,
                                           const LeafFailure &onFailure) {
  return unionOfGroups(links, &linkedByBox, onFailure);
}

GeoMultiPolygon PolygonCascade::unionOfGroups(const LeafLinks &links, const std::vector<bool> *linkedByBox,
                                              const LeafFailure &onFailure) {
  onFailure_ = onFailure ? &onFailure : nullptr;
  // Reset however the union ends, so that no handler outlives the call.
  struct ResetHandler {
    const LeafFailure *&handler;
    ~ResetHandler() { handler = nullptr; }
  } reset{onFailure_};
  GeoMultiPolygon result;
  if (leaves_.size() == 1) {
    result = std::move(leaves_.front().polygons);
  } else {
    for (std::vector<std::size_t> &group : findGroups(links, linkedByBox)) {
      if (group.size() == 1) {
        appendMoved(result, leaves_[group.front()].polygons);
        continue;
      }
      sortAlongSpace(group);
      order_ = std::move(group);
      GeoMultiPolygon merged = unionOf(0, order_.size());
      appendMoved(result, merged);
    }
  }
  leaves_.clear();
  return result;
}

// Leaves whose boxes meet (all leaves, or those marked in linkedByBox), or
// that links join, directly or through others, share a group; leaves of
// different groups share no interior, so their union is the two side by
// side. Groups come in the order of their first leaf; leaves without a
// polygon are in none.
std::vector<std::vector<std::size_t>> PolygonCascade::findGroups(const LeafLinks &links,
                                                                 const std::vector<bool> *linkedByBox) {
  entries_.clear();
  for (std::size_t k = 0; k < leaves_.size(); ++k)
    if (!boxIsEmpty(leaves_[k].box)) entries_.emplace_back(leaves_[k].box, k);
  group_.resize(leaves_.size());
  std::iota(group_.begin(), group_.end(), std::size_t(0));
  for (const auto &[a, b] : links) join(a, b);
  const auto byBox = [&](std::size_t k) { return linkedByBox == nullptr || (*linkedByBox)[k]; };
  if (std::any_of(entries_.begin(), entries_.end(), [&](const IndexedBox &entry) { return byBox(entry.second); })) {
    boxes_ = BoxTree(entries_.begin(), entries_.end());  // bulk-loaded
    for (const IndexedBox &entry : entries_) {
      if (!byBox(entry.second)) continue;
      found_.clear();
      boxes_.query(bgi::intersects(entry.first), std::back_inserter(found_));
      for (const IndexedBox &other : found_) join(entry.second, other.second);
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  groupIndex_.assign(leaves_.size(), kNoGroup);
  for (const IndexedBox &entry : entries_) {
    std::size_t &index = groupIndex_[root(entry.second)];
    if (index == kNoGroup) {
      index = groups.size();
      groups.emplace_back();
    }
    groups[index].push_back(entry.second);
  }
  return groups;
}

// The union does not depend on the order, but its cost does: with the
// leaves in the order of a curve through the plane (the Z-order of their
// box centres, ties in the order added), the pairs below are neighbours
// that merge into compact pieces, and the halves above lie apart, so most
// of their polygons skip the overlay.
void PolygonCascade::sortAlongSpace(std::vector<std::size_t> &group) const {
  GeoBox all;
  bg::assign_inverse(all);
  for (std::size_t k : group) bg::expand(all, leaves_[k].box);
  std::vector<std::pair<uint32_t, std::size_t>> keys;
  keys.reserve(group.size());
  for (std::size_t k : group) {
    GeoPoint centre;
    bg::centroid(leaves_[k].box, centre);
    keys.emplace_back(zOrderKey(all, centre), k);
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) group[i] = keys[i].second;
}

// With a failure handler the leaves are kept (copied, not moved out), so
// that a failed union can be taken apart again.
GeoMultiPolygon PolygonCascade::leafUnion(std::size_t at) {
  Leaf &leaf = leaves_[order_[at]];
  if (leaf.leftOut) return GeoMultiPolygon();
  return onFailure_ ? leaf.polygons : std::move(leaf.polygons);
}

// The union of the group's leaves [from, to) along space.
GeoMultiPolygon PolygonCascade::unionOf(std::size_t from, std::size_t to) {
  if (to - from == 1) return leafUnion(from);
  const std::size_t middle = from + (to - from) / 2;
  return absorbed(unionOf(from, middle), unionOf(middle, to), middle, to);
}

// accumulated with added, the union of the leaves [from, to). When the
// library fails on it, the halves of the range are absorbed one after the
// other, down to the single leaf it fails on, which the handler may leave
// out, as if it had been unioned into the accumulation on its own.
GeoMultiPolygon PolygonCascade::absorbed(GeoMultiPolygon accumulated, const GeoMultiPolygon &added, std::size_t from,
                                         std::size_t to) {
  try {
    return unionOfTwo(accumulated, added);
  } catch (...) {
    if (onFailure_ == nullptr) throw;
    if (to - from == 1) {
      if (!(*onFailure_)(order_[from])) throw;
      leaves_[order_[from]].leftOut = true;
      return accumulated;
    }
  }
  const std::size_t middle = from + (to - from) / 2;
  accumulated = absorbed(std::move(accumulated), unionOf(from, middle), from, middle);
  return absorbed(std::move(accumulated), unionOf(middle, to), middle, to);
}

// Both sides hold polygons with disjoint interiors. A polygon whose box
// meets no box of the other side shares no point with it and is copied
// as it is. The others fall into groups linked by meeting boxes; polygons
// of different groups share no interior, so each group is unioned on its
// own. The overlay then sees only polygons that may meet, and its search
// for where a side's own polygons touch stays within a group.
GeoMultiPolygon PolygonCascade::unionOfTwo(const GeoMultiPolygon &a, const GeoMultiPolygon &b) {
  indexBoxes(b);
  const std::size_t count = a.size() + b.size();
  group_.resize(count);
  std::iota(group_.begin(), group_.end(), std::size_t(0));
  meets_.assign(count, false);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].outer().empty()) continue;
    found_.clear();
    boxes_.query(bgi::intersects(bg::return_envelope<GeoBox>(a[i])), std::back_inserter(found_));
    for (const IndexedBox &entry : found_) {
      meets_[i] = meets_[a.size() + entry.second] = true;
      join(i, a.size() + entry.second);
    }
  }

  // Groups in the order of their first polygon, a's before b's; empty
  // polygons are dropped, as the overlay would drop them.
  GeoMultiPolygon result;
  result.reserve(count);
  groupIndex_.assign(count, kNoGroup);
  std::size_t groups = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const GeoPolygon &polygon = k < a.size() ? a[k] : b[k - a.size()];
    if (polygon.outer().empty()) continue;
    if (!meets_[k]) {
      result.push_back(polygon);
      continue;
    }
    std::size_t &index = groupIndex_[root(k)];
    if (index == kNoGroup) {
      index = groups++;
      if (sides_.size() < groups) sides_.resize(groups);
      sides_[index].first.clear();
      sides_[index].second.clear();
    }
    (k < a.size() ? sides_[index].first : sides_[index].second).push_back(polygon);
  }
  for (std::size_t g = 0; g < groups; ++g) {
    GeoMultiPolygon merged;
    bg::union_(sides_[g].first, sides_[g].second, merged);
    for (GeoPolygon &polygon : merged) result.push_back(std::move(polygon));
  }
  return result;
}

std::size_t PolygonCascade::root(std::size_t k) {
  while (group_[k] != k) k = group_[k] = group_[group_[k]];
  return k;
}

void PolygonCascade::indexBoxes(const GeoMultiPolygon &polygons) {
  entries_.clear();
  for (std::size_t i = 0; i < polygons.size(); ++i)
    if (!polygons[i].outer().empty()) entries_.emplace_back(bg::return_envelope<GeoBox>(polygons[i]), i);
  boxes_ = BoxTree(entries_.begin(), entries_.end());  // bulk-loaded
}
