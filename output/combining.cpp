// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "output/combining.h"

#include <deque>
#include <map>
#include <vector>

#include <boost/variant/get.hpp>

#include "output/clipping.h"
#include "output/geometry_failure.h"

namespace bg = boost::geometry;

namespace {

bool continuesRun(const OutputObject &current, const OutputObject &next, uint32_t zoom) {
  return next.geometryKind == current.geometryKind && next.z_order == current.z_order &&
         next.attributeSet == current.attributeSet && next.minimumZoom <= zoom;
}

template <typename Multi>
void absorbMatching(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                    const TileBounds &bounds, Multi &accumulated) {
  const OutputGeometryType type = (*position)->geometryKind;
  while (std::next(position) != end && continuesRun(**position, **std::next(position), bounds.zoom)) {
    ++position;  // consumed whether or not it merges
    const OutputObject &object = **position;
    try {
      const GeoShape clipped = clipObjectGeometry(object, bounds);
      Multi merged;
      bg::union_(accumulated, boost::get<Multi>(clipped), merged);
      accumulated = std::move(merged);
    } catch (...) {
      // The failed object is left out of the union; the run goes on.
      if (!reportGeometryFailure(type, object.outputId)) throw;
    }
  }
}

using PointKey = std::pair<double, double>;
PointKey keyOf(const GeoPoint &p) { return PointKey(p.x(), p.y()); }

}  // namespace

void absorbMatchingPolygons(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                            const TileBounds &bounds, GeoMultiPolygon &polygons) {
  absorbMatching(position, end, bounds, polygons);
}

void absorbMatchingLines(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                         const TileBounds &bounds, GeoMultiLine &lines) {
  absorbMatching(position, end, bounds, lines);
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
