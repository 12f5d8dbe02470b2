// GCC 12 reports Boost.Geometry's envelope of a multipolygon as maybe used
// uninitialized after inlining; the box is always assigned before it is read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "store/shape_object_store.h"

#include <algorithm>

#include "core/coordinates.h"
#include "store/element_store.h"
#include "store/stored_geometry.h"

ShapeObjectStore::ShapeObjectStore(ElementStore &elementStore, unsigned baseZoom)
    : TileBuckets(baseZoom), elementStore_(elementStore) {}

void ShapeObjectStore::addLayerRtree(const std::string &layerName) { layerIndexes_[layerName] = ShapeRtree(); }

const ShapeRtree *ShapeObjectStore::layerIndex(const std::string &layerName) const {
  const auto found = layerIndexes_.find(layerName);
  return found == layerIndexes_.end() ? nullptr : &found->second;
}

OutputObjectHandle ShapeObjectStore::addShapeObject(uint8_t layer, const std::string &layerName,
                                                    OutputGeometryType type, const GeoShape &geometry, bool indexed,
                                                    bool hasName, const std::string &name,
                                                    std::shared_ptr<AttributeBundle> attributes) {
  const uint32_t id = uint32_t(objects_.size());
  // The geometry is checked against its type before anything is indexed:
  // an index entry must never name an id that no object has, since the next
  // object would take that id.
  switch (type) {
    case OutputGeometryType::POINT: {
      const GeoPoint *point = boost::get<GeoPoint>(&geometry);
      if (!point) return OutputObjectHandle();
      if (indexed) indexShape(layerName, GeoBox(*point, *point), id, hasName, name);
      const GeoPoint *stored =
          elementStore_.shapePool.addPoint(GeoPoint(point->x() * kStoredPointScale, point->y() * kStoredPointScale));
      OutputObjectHandle object = makeObject(type, layer, stored, std::move(attributes));
      insertUnlocked(tileOfPoint(point->x(), point->y(), baseZoom()), object);
      return object;
    }
    case OutputGeometryType::LINESTRING: {
      const GeoLine &line = boost::get<GeoLine>(geometry);
      // An empty geometry has no envelope (Boost.Geometry gives an inverted
      // box): it is stored, but neither indexed nor placed.
      if (indexed && !line.empty())
        indexShape(layerName, boost::geometry::return_envelope<GeoBox>(line), id, hasName, name);
      OutputObjectHandle object =
          makeObject(type, layer, elementStore_.shapePool.addLinestring(line), std::move(attributes));
      addLineToBuckets(object, geometry);
      return object;
    }
    case OutputGeometryType::POLYGON: {
      const GeoMultiPolygon &multiPolygon = boost::get<GeoMultiPolygon>(geometry);
      const bool hasExtent = !boost::geometry::is_empty(multiPolygon);
      GeoBox envelope;
      if (hasExtent) boost::geometry::envelope(multiPolygon, envelope);
      if (indexed && hasExtent) indexShape(layerName, envelope, id, hasName, name);
      OutputObjectHandle object =
          makeObject(type, layer, elementStore_.shapePool.addMultipolygon(multiPolygon), std::move(attributes));
      if (hasExtent) addBoxToBuckets(object, envelope);
      return object;
    }
  }
  return OutputObjectHandle();
}

OutputObjectHandle ShapeObjectStore::makeObject(OutputGeometryType type, uint8_t layer, const void *storedGeometry,
                                                std::shared_ptr<AttributeBundle> attributes) {
  OutputObjectHandle object(new OutputObject(type, layer, objects_.size(), storedGeometry, std::move(attributes)));
  objects_.push_back(object);
  return object;
}

void ShapeObjectStore::indexShape(const std::string &layerName, const GeoBox &envelope, uint32_t id, bool hasName,
                                  const std::string &name) {
  const auto found = layerIndexes_.find(layerName);
  if (found == layerIndexes_.end()) throw std::out_of_range("invalid map<K, T> key");
  found->second.insert(ShapeIndexEntry(envelope, id));
  if (hasName) idToName_[id] = name;
}

void ShapeObjectStore::addLineToBuckets(const OutputObjectHandle &object, const GeoShape &geometry) {
  const GeoLine *line = boost::get<GeoLine>(&geometry);
  if (!line || line->empty()) return;
  const unsigned zoom = baseZoom();
  TileXY previous = tileOfPoint(line->front().x(), line->front().y(), zoom);
  insertUnlocked(previous, object);
  for (auto point = line->begin() + 1; point != line->end(); ++point) {
    const TileXY tile = tileOfPoint(point->x(), point->y(), zoom);
    if (tile == previous) continue;
    addTileRectangle(object, previous, tile);
    previous = tile;
  }
}

void ShapeObjectStore::addBoxToBuckets(const OutputObjectHandle &object, const GeoBox &envelope) {
  const unsigned zoom = baseZoom();
  // North is the larger latp, so it has the smaller row; addTileRectangle
  // orders the corners itself.
  addTileRectangle(object, tileOfPoint(envelope.min_corner().x(), envelope.min_corner().y(), zoom),
                   tileOfPoint(envelope.max_corner().x(), envelope.max_corner().y(), zoom));
}

void ShapeObjectStore::addTileRectangle(const OutputObjectHandle &object, TileXY a, TileXY b) {
  // 32-bit counters: the last column of zoom 16 is 65535, and a 16-bit
  // counter would wrap instead of ending the loop.
  const uint32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
  const uint32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  for (uint32_t x = x0; x <= x1; ++x)
    for (uint32_t y = y0; y <= y1; ++y) insertUnlocked(TileXY(uint16_t(x), uint16_t(y)), object);
}

std::vector<std::string> ShapeObjectStore::namesForIds(const std::vector<uint32_t> &ids) const {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const uint32_t id : ids) {
    const auto found = idToName_.find(id);
    if (found != idToName_.end()) names.push_back(found->second);
  }
  return names;
}
