#pragma once
// The output objects made from shapefiles. The store is a tile source like
// the OSM index (its base part is a TileBuckets), and for every layer marked
// `index` it also keeps an R-tree of the layer's envelopes, plus the names of
// named shapes, for the script's spatial queries.

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/attribute_bundle.h"
#include "core/geometry.h"
// After the geometry model: the index headers need Boost.Geometry's own.
#include <boost/geometry/index/rtree.hpp>
#include "core/output_object.h"
#include "store/tile_buckets.h"

class ElementStore;

// A shape's envelope in degrees (longitude, latp) and its object id.
using ShapeIndexEntry = std::pair<GeoBox, uint32_t>;
using ShapeRtree = boost::geometry::index::rtree<ShapeIndexEntry, boost::geometry::index::quadratic<16, 4>>;

class ShapeObjectStore : public TileBuckets {
 public:
  // `baseZoom` is the configured base zoom (at most kMaxTileZoom).
  ShapeObjectStore(ElementStore &elementStore, unsigned baseZoom);
  ShapeObjectStore(const ShapeObjectStore &) = delete;
  ShapeObjectStore &operator=(const ShapeObjectStore &) = delete;

  // A new empty index for the layer, replacing an existing one of that name.
  void addLayerRtree(const std::string &layerName);

  // Stores `geometry` (degrees) in the shape pool as an object of `type`,
  // places it in its base-zoom tiles and, for an indexed layer, indexes its
  // envelope and (with `hasName`) its name. The object's id is its position
  // in objects(). Returns the empty handle when nothing was stored: a POINT
  // without a point, or a type that is not one of the three. A LINESTRING
  // that does not hold a GeoLine, or a POLYGON that does not hold a
  // GeoMultiPolygon, throws boost::bad_get. In every one of these cases
  // nothing is indexed or named, so each index entry names a stored object.
  // An indexed layer without addLayerRtree throws std::out_of_range.
  // Main thread only, before any reader thread: tile lists are written
  // without the lock.
  OutputObjectHandle addShapeObject(uint8_t layer, const std::string &layerName, OutputGeometryType type,
                                    const GeoShape &geometry, bool indexed, bool hasName, const std::string &name,
                                    std::shared_ptr<AttributeBundle> attributes);

  // Places a line: the tile of its first point, then, at every change of
  // tile from one point to the next, the whole rectangle of tiles spanned by
  // the two. A coarser cover than a walk along each segment, never a thinner
  // one. Nothing when `geometry` holds no GeoLine.
  void addLineToBuckets(const OutputObjectHandle &object, const GeoShape &geometry);

  // The index of a layer, or nullptr when the layer has none.
  const ShapeRtree *layerIndex(const std::string &layerName) const;

  // The ids of the layer's objects that pass `test`, in the order that
  // `candidates` lists them; with `once`, at most the first.
  //   candidates: (const ShapeRtree &) -> std::vector<ShapeIndexEntry>
  //   test:       (const OutputObject &) -> bool
  // A layer without an index writes "Couldn't find indexed layer <name>" to
  // standard error and finds nothing, calling neither callback. Read-only:
  // many reader threads query at once.
  template <typename Candidates, typename Test>
  std::vector<uint32_t> queryLayer(const std::string &layerName, bool once, Candidates &&candidates, Test &&test) const;

  // The names of those ids that have one, in the given order (so the result
  // may be shorter than `ids`).
  std::vector<std::string> namesForIds(const std::vector<uint32_t> &ids) const;

  // Every shape object in creation order; an object's id is its position.
  const std::vector<OutputObjectHandle> &objects() const { return objects_; }

 private:
  OutputObjectHandle makeObject(OutputGeometryType type, uint8_t layer, const void *storedGeometry,
                                std::shared_ptr<AttributeBundle> attributes);
  void indexShape(const std::string &layerName, const GeoBox &envelope, uint32_t id, bool hasName,
                  const std::string &name);
  void addBoxToBuckets(const OutputObjectHandle &object, const GeoBox &envelope);
  void addTileRectangle(const OutputObjectHandle &object, TileXY a, TileXY b);

  ElementStore &elementStore_;
  std::vector<OutputObjectHandle> objects_;
  std::map<uint32_t, std::string> idToName_;
  std::map<std::string, ShapeRtree, std::less<>> layerIndexes_;
};

template <typename Candidates, typename Test>
std::vector<uint32_t> ShapeObjectStore::queryLayer(const std::string &layerName, bool once, Candidates &&candidates,
                                                   Test &&test) const {
  std::vector<uint32_t> ids;
  const ShapeRtree *index = layerIndex(layerName);
  if (!index) {
    std::cerr << "Couldn't find indexed layer " + layerName + "\n";
    return ids;
  }
  for (const ShapeIndexEntry &entry : candidates(*index)) {
    if (!test(*objects_.at(entry.second))) continue;
    ids.push_back(entry.second);
    if (once) break;
  }
  return ids;
}
