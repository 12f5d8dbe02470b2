// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/combining.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include <boost/geometry/index/rtree.hpp>
#include <boost/variant/get.hpp>

#include "output/clipping.h"
#include "output/geometry_failure.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

bool continuesCombinedRun(const OutputObject &current, const OutputObject &next, uint32_t zoom) {
  return next.geometryKind == current.geometryKind && next.z_order == current.z_order &&
         next.attributeSet == current.attributeSet && next.minimumZoom <= zoom;
}

namespace {

// Hands the clipped geometry of each following object of the run to merge,
// with the object; merge may take the geometry over.
template <typename Multi, typename Merge>
void absorbMatching(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                    const TileBounds &bounds, Merge &&merge) {
  const OutputGeometryType type = (*position)->geometryKind;
  while (std::next(position) != end && continuesCombinedRun(**position, **std::next(position), bounds.zoom)) {
    ++position;  // consumed whether or not it merges
    const OutputObject &object = **position;
    try {
      GeoShape clipped = clipObjectGeometry(object, bounds);
      merge(boost::get<Multi>(clipped), object);
    } catch (...) {
      // The failed object is left out of the union; the run goes on.
      if (!reportGeometryFailure(type, object.outputId)) throw;
    }
  }
}

// The union of two linear geometries is the first one's lines followed by
// the second's difference from the first, and that difference depends only
// on the first's lines that come near the second. So a run of lines is
// merged by appending each new line's difference from the accumulated lines
// whose boxes meet its box (kept in their accumulated order): the same
// lines as unioning the whole accumulation each time, without its cost,
// which grows with the square of the run's length.
class LineAccumulation {
 public:
  explicit LineAccumulation(GeoMultiLine &lines) : lines_(lines) {
    for (std::size_t i = 0; i < lines_.size(); ++i) indexLine(i);
  }

  void add(const GeoMultiLine &added) {
    if (added.empty()) return;  // its difference is empty
    GeoMultiLine fresh;
    bg::difference(added, nearbyLines(added), fresh);
    for (GeoLine &line : fresh) {
      lines_.push_back(std::move(line));
      indexLine(lines_.size() - 1);
    }
  }

 private:
  // Wider than any rounding in the library's segment tests, so no line
  // whose segments it could find meeting the new one's is left out; lines
  // taken in that do not meet change nothing.
  static constexpr double kBoxMargin = 1e-9;

  void indexLine(std::size_t i) {
    if (lines_[i].empty()) return;  // meets nothing
    boxes_.insert(std::make_pair(bg::return_envelope<GeoBox>(lines_[i]), i));
  }

  GeoMultiLine nearbyLines(const GeoMultiLine &added) {
    GeoBox box = bg::return_envelope<GeoBox>(added);
    box.min_corner().x(box.min_corner().x() - kBoxMargin);
    box.min_corner().y(box.min_corner().y() - kBoxMargin);
    box.max_corner().x(box.max_corner().x() + kBoxMargin);
    box.max_corner().y(box.max_corner().y() + kBoxMargin);
    found_.clear();
    boxes_.query(bgi::intersects(box), std::back_inserter(found_));
    std::sort(found_.begin(), found_.end(),
              [](const IndexedBox &a, const IndexedBox &b) { return a.second < b.second; });
    GeoMultiLine nearby;
    nearby.reserve(found_.size());
    for (const IndexedBox &entry : found_) nearby.push_back(lines_[entry.second]);
    return nearby;
  }

  using IndexedBox = std::pair<GeoBox, std::size_t>;
  GeoMultiLine &lines_;
  bgi::rtree<IndexedBox, bgi::quadratic<16>> boxes_;
  std::vector<IndexedBox> found_;
};

// The union is associative, so a run of like polygons is unioned as a
// balanced tree of pairs instead of into one growing accumulation: each
// polygon's segments then take part in about log n unions rather than n,
// and a run costs about n log n segment work instead of the square of its
// length. The covered area is that of the union in run order.
class PolygonCascade {
 public:
  PolygonCascade(const OutputObject &first, GeoMultiPolygon &polygons) : type_(first.geometryKind) {
    add(polygons, first.outputId);
  }

  // Takes the polygons over.
  void add(GeoMultiPolygon &polygons, uint64_t id) { leaves_.push_back(Leaf{std::move(polygons), id, false}); }

  GeoMultiPolygon result() {
    if (leaves_.size() == 1) return std::move(leaves_.front().polygons);
    sortAlongSpace();
    return unionOf(0, leaves_.size());
  }

 private:
  struct Leaf {
    GeoMultiPolygon polygons;
    uint64_t id;
    bool leftOut;  // reported as failed: counts as empty from then on
  };

  // The union does not depend on the order, but its cost does: with the
  // leaves in the order of a curve through the plane (the Z-order of their
  // box centres, ties in run order), the pairs below are neighbours that
  // merge into compact pieces, and the halves above lie apart, so most of
  // their polygons skip the overlay.
  void sortAlongSpace() {
    GeoBox all;
    bg::assign_inverse(all);
    std::vector<GeoPoint> centres(leaves_.size());
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      if (leaves_[i].polygons.empty()) continue;
      const GeoBox box = bg::return_envelope<GeoBox>(leaves_[i].polygons);
      bg::centroid(box, centres[i]);
      bg::expand(all, box);
    }
    std::vector<std::pair<uint32_t, std::size_t>> keys(leaves_.size());
    for (std::size_t i = 0; i < leaves_.size(); ++i) keys[i] = {zOrderKey(all, centres[i]), i};
    std::sort(keys.begin(), keys.end());
    std::vector<Leaf> sorted;
    sorted.reserve(leaves_.size());
    for (const auto &key : keys) sorted.push_back(std::move(leaves_[key.second]));
    leaves_ = std::move(sorted);
  }

  // The two coordinates' 16-bit places within the box, interleaved.
  static uint32_t zOrderKey(const GeoBox &box, const GeoPoint &p) {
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

  // The union of the leaves [from, to). The leaves are kept (copied, not
  // moved out) so that a failed union can be taken apart again.
  GeoMultiPolygon unionOf(std::size_t from, std::size_t to) {
    if (to - from == 1) return leaves_[from].leftOut ? GeoMultiPolygon() : leaves_[from].polygons;
    const std::size_t middle = from + (to - from) / 2;
    return absorbed(unionOf(from, middle), unionOf(middle, to), middle, to);
  }

  // accumulated with added, the union of the leaves [from, to). When the
  // library fails on it, the halves of the range are absorbed one after the
  // other, down to the single object it fails on, which is reported and
  // left out, as if it had been unioned into the accumulation on its own.
  GeoMultiPolygon absorbed(GeoMultiPolygon accumulated, const GeoMultiPolygon &added, std::size_t from,
                           std::size_t to) {
    try {
      return unionOfTwo(accumulated, added);
    } catch (...) {
      if (to - from == 1) {
        if (!reportGeometryFailure(type_, leaves_[from].id)) throw;
        leaves_[from].leftOut = true;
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
  GeoMultiPolygon unionOfTwo(const GeoMultiPolygon &a, const GeoMultiPolygon &b) {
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

  std::size_t root(std::size_t k) {
    while (group_[k] != k) k = group_[k] = group_[group_[k]];
    return k;
  }
  void join(std::size_t i, std::size_t j) { group_[root(i)] = root(j); }

  void indexBoxes(const GeoMultiPolygon &polygons) {
    entries_.clear();
    for (std::size_t i = 0; i < polygons.size(); ++i)
      if (!polygons[i].outer().empty()) entries_.emplace_back(bg::return_envelope<GeoBox>(polygons[i]), i);
    boxes_ = BoxTree(entries_.begin(), entries_.end());  // bulk-loaded
  }

  using IndexedBox = std::pair<GeoBox, std::size_t>;
  using BoxTree = bgi::rtree<IndexedBox, bgi::quadratic<16>>;
  const OutputGeometryType type_;
  std::vector<Leaf> leaves_;
  std::vector<IndexedBox> entries_, found_;
  BoxTree boxes_;
  static constexpr std::size_t kNoGroup = std::size_t(-1);
  std::vector<bool> meets_;
  std::vector<std::size_t> group_, groupIndex_;  // a's polygons first, then b's
  std::vector<std::pair<GeoMultiPolygon, GeoMultiPolygon>> sides_;
};

using PointKey = std::pair<double, double>;
PointKey keyOf(const GeoPoint &p) { return PointKey(p.x(), p.y()); }

}  // namespace

void absorbMatchingPolygons(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                            const TileBounds &bounds, GeoMultiPolygon &polygons) {
  PolygonCascade cascade(**position, polygons);
  absorbMatching<GeoMultiPolygon>(position, end, bounds, [&](GeoMultiPolygon &added, const OutputObject &object) {
    cascade.add(added, object.outputId);
  });
  polygons = cascade.result();
}

void absorbMatchingLines(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                         const TileBounds &bounds, GeoMultiLine &lines) {
  LineAccumulation accumulation(lines);
  absorbMatching<GeoMultiLine>(position, end, bounds,
                               [&](const GeoMultiLine &added, const OutputObject &) { accumulation.add(added); });
}

GeoMultiLine chainLineParts(GeoMultiLine &lines) {
  const std::size_t n = lines.size();
  // Where several parts share a point, the later part is the one named.
  std::map<PointKey, std::size_t> startIndex, endIndex;
  for (std::size_t j = 0; j < n; ++j) {
    if (lines[j].empty()) continue;
    startIndex[keyOf(lines[j].front())] = j;
    endIndex[keyOf(lines[j].back())] = j;
  }
  auto joinable = [&](const std::map<PointKey, std::size_t> &index, const GeoPoint &at, std::size_t chainPoints,
                      const std::vector<bool> &taken) -> std::ptrdiff_t {
    const auto found = index.find(keyOf(at));
    if (found == index.end() || taken[found->second]) return -1;
    if (chainPoints + lines[found->second].size() > kMaxChainedLinePoints + 1) return -1;
    return std::ptrdiff_t(found->second);
  };

  GeoMultiLine result;
  std::vector<bool> taken(n, false);
  std::deque<std::size_t> chain;  // part indexes, head to tail
  for (std::size_t j = 0; j < n; ++j) {
    if (taken[j] || lines[j].empty()) continue;
    taken[j] = true;
    chain.assign(1, j);
    std::size_t points = lines[j].size();
    for (;;) {
      std::ptrdiff_t k = joinable(startIndex, lines[chain.back()].back(), points, taken);
      if (k >= 0) {
        chain.push_back(std::size_t(k));
      } else if ((k = joinable(endIndex, lines[chain.front()].front(), points, taken)) >= 0) {
        chain.push_front(std::size_t(k));
      } else {
        break;
      }
      taken[std::size_t(k)] = true;
      points += lines[std::size_t(k)].size() - 1;  // the shared point once
    }

    GeoLine joined = std::move(lines[chain.front()]);
    joined.reserve(points);
    for (std::size_t c = 1; c < chain.size(); ++c) {
      const GeoLine &part = lines[chain[c]];
      joined.insert(joined.end(), part.begin() + 1, part.end());
    }
    result.push_back(std::move(joined));
  }
  return result;
}
