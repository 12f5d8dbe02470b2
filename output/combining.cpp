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

#include "core/polygon_cascade.h"
#include "core/polygon_repair.h"
#include "core/topology_simplify.h"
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

using PointKey = std::pair<double, double>;
PointKey keyOf(const GeoPoint &p) { return PointKey(p.x(), p.y()); }

}  // namespace

void absorbMatchingPolygons(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                            const TileBounds &bounds, GeoMultiPolygon &polygons) {
  // The union is associative, so the run is unioned as a cascade rather
  // than into one growing accumulation; its covered area is that of the
  // union in run order.
  const OutputGeometryType type = (*position)->geometryKind;
  std::vector<uint64_t> ids{(*position)->outputId};
  PolygonCascade cascade;
  cascade.add(std::move(polygons));
  absorbMatching<GeoMultiPolygon>(position, end, bounds, [&](GeoMultiPolygon &added, const OutputObject &object) {
    cascade.add(std::move(added));
    ids.push_back(object.outputId);
  });
  polygons = cascade.take([&](std::size_t leaf) { return reportGeometryFailure(type, ids[leaf]); });
}

GeoMultiPolygon combinedInGridPlane(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                                    const TileBounds &bounds, GeoMultiPolygon &&polygons) {
  const OutputGeometryType type = (*position)->geometryKind;
  std::vector<uint64_t> ids;  // the object of each polygon added, by the order added
  MergingMultiPolygon merging;
  const auto addSnapped = [&](GeoMultiPolygon &added, uint64_t id) {
    for (GeoPolygon &polygon : added) {
      snapOntoGridPlane(bounds, polygon);
      merging.addOnGridCorners(std::move(polygon));
      ids.push_back(id);
    }
  };
  addSnapped(polygons, (*position)->outputId);
  absorbMatching<GeoMultiPolygon>(position, end, bounds, [&](GeoMultiPolygon &added, const OutputObject &object) {
    addSnapped(added, object.outputId);
  });
  return merging.take([&](std::size_t polygon) { return reportGeometryFailure(type, ids[polygon]); });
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
