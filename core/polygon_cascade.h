#pragma once
// The union of many polygons at the cost of the ones that actually meet.
// Unioning polygons one at a time into a growing accumulation makes the
// library section the whole accumulation again for every small polygon
// added, which grows with the square of their number. Here polygons whose
// boxes are linked by meeting boxes form groups that share no point with
// other groups; each group is unioned as a balanced tree of pairs, so each
// polygon's segments take part in about log n unions, and a polygon that
// meets nothing is never copied or unioned at all.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <boost/geometry/index/rtree.hpp>

#include "core/geometry.h"

class PolygonCascade {
 public:
  // Called when the library fails on the union with one leaf (its index in
  // the order the leaves were added): true leaves that leaf out, as if it
  // had never been added, and the union goes on; false lets the failure
  // through.
  using LeafFailure = std::function<bool(std::size_t leaf)>;

  // Takes the polygons over as one leaf. The library's overlay assumes valid
  // input: each leaf must be a valid multipolygon, or the union may lose
  // area.
  void add(GeoMultiPolygon &&polygons);
  std::size_t size() const { return leaves_.size(); }

  // The union of every leaf; the cascade is empty afterwards. The result's
  // polygons come group by group, in the order of each group's first leaf.
  // Without onFailure a failure of the library reaches the caller.
  GeoMultiPolygon take(const LeafFailure &onFailure = nullptr);

  // Leaf numbers in the order the leaves were added.
  using LeafLinks = std::vector<std::pair<std::size_t, std::size_t>>;

  // The same for a caller that knows which leaves meet: leaves are unioned
  // only where links chain them, and a leaf marked in linkedByBox is also
  // linked to every leaf whose box meets its box. The caller vouches that
  // leaves left apart share no interior. onFailure as for take().
  GeoMultiPolygon takeLinked(const LeafLinks &links, const std::vector<bool> &linkedByBox,
                             const LeafFailure &onFailure = nullptr);

 private:
  struct Leaf {
    GeoMultiPolygon polygons;
    GeoBox box;
    bool leftOut = false;  // failed: counts as empty from then on
  };

  GeoMultiPolygon unionOfGroups(const LeafLinks &links, const std::vector<bool> *linkedByBox,
                                const LeafFailure &onFailure);
  std::vector<std::vector<std::size_t>> findGroups(const LeafLinks &links, const std::vector<bool> *linkedByBox);
  void sortAlongSpace(std::vector<std::size_t> &group) const;
  GeoMultiPolygon leafUnion(std::size_t at);
  GeoMultiPolygon unionOf(std::size_t from, std::size_t to);
  GeoMultiPolygon absorbed(GeoMultiPolygon accumulated, const GeoMultiPolygon &added, std::size_t from, std::size_t to);
  GeoMultiPolygon unionOfTwo(const GeoMultiPolygon &a, const GeoMultiPolygon &b);
  void indexBoxes(const GeoMultiPolygon &polygons);
  std::size_t root(std::size_t k);
  void join(std::size_t i, std::size_t j) { group_[root(i)] = root(j); }

  using IndexedBox = std::pair<GeoBox, std::size_t>;
  using BoxTree = boost::geometry::index::rtree<IndexedBox, boost::geometry::index::quadratic<16>>;
  static constexpr std::size_t kNoGroup = std::size_t(-1);

  std::vector<Leaf> leaves_;
  const LeafFailure *onFailure_ = nullptr;
  std::vector<std::size_t> order_;  // the leaves of the group being unioned, along space
  std::vector<IndexedBox> entries_, found_;
  BoxTree boxes_;
  std::vector<bool> meets_;
  std::vector<std::size_t> group_, groupIndex_;
  std::vector<std::pair<GeoMultiPolygon, GeoMultiPolygon>> sides_;
};
