// GCC 12 reports Boost.Geometry's envelope and overlay state as maybe used
// uninitialized after inlining; the library assigns both before reading.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "readers/shapefile_reader.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "core/config.h"
#include "core/coordinates.h"
#include "core/polygon_repair.h"
#include "core/run_failure.h"
#include "core/whole_line.h"
#include "readers/shapefile_attributes.h"
#include "readers/shapefile_handles.h"
#include "store/shape_object_store.h"

namespace bg = boost::geometry;

namespace {

// Vertices closer than this (in degrees) to the last kept vertex of their
// part add nothing but work for the repair and the clipping.
constexpr double kVertexSpacing = 1e-8;
// Where no real vertex lies: the first vertex of a part is always kept.
constexpr double kNoPreviousVertex = 1000.0;

// Shape types the reader turns into objects (shapelib's SHPT_ numbers).
constexpr int kPointType = SHPT_POINT;
constexpr int kPolylineType = SHPT_ARC;
constexpr int kPolygonType = SHPT_POLYGON;

// The signed area of a ring as the shapefile convention reads it, without
// the closing term: positive for a clockwise ring (an outer ring), negative
// for a counter-clockwise one (a hole).
double shapeRingArea(const GeoRing &ring) {
  double sum = 0;
  for (std::size_t k = 1; k < ring.size(); ++k)
    sum += (ring[k].x() + ring[k - 1].x()) * (ring[k - 1].y() - ring[k].y());
  return 0.5 * sum;
}

// Fills `points` with part `part` of the record in the projected plane and
// returns how many vertices were dropped for a coordinate that is not
// finite. Latitudes are clamped to the edge of the tile grid; vertices
// closer than kVertexSpacing to the previous kept one are dropped, except
// that a part's last vertex is kept whenever it differs at all.
template <typename Points>
std::size_t shapePartPoints(Points &points, const SHPObject &record, int part) {
  points.clear();
  // shapelib checks the part starts; clamping keeps a bad one from reading
  // past the vertex arrays all the same.
  const int vertices = std::max(record.nVertices, 0);
  const int begin = std::clamp(record.panPartStart[part], 0, vertices);
  const int end = part + 1 < record.nParts ? std::clamp(record.panPartStart[part + 1], begin, vertices) : vertices;
  std::size_t dropped = 0;
  double previousX = kNoPreviousVertex, previousY = kNoPreviousVertex;
  for (int k = begin; k < end; ++k) {
    const double x = record.padfX[k], latitude = record.padfY[k];
    // A NaN latitude clamped would draw a line to the edge of the world.
    if (!std::isfinite(x) || !std::isfinite(latitude)) {
      ++dropped;
      continue;
    }
    const double y = projectLatitude(std::clamp(latitude, -kMercatorLatitudeLimit, kMercatorLatitudeLimit));
    const bool keep = k + 1 == end
                          ? (x != previousX || y != previousY)
                          : (std::fabs(x - previousX) >= kVertexSpacing || std::fabs(y - previousY) >= kVertexSpacing);
    if (!keep) continue;
    points.push_back(GeoPoint(x, y));
    previousX = x;
    previousY = y;
  }
  return dropped;
}

bool strictlyInside(const GeoPoint &point, const GeoBox &box) {
  return box.min_corner().x() < point.x() && point.x() < box.max_corner().x() && box.min_corner().y() < point.y() &&
         point.y() < box.max_corner().y();
}

class ShapefileLayerLoader {
 public:
  ShapefileLayerLoader(const GeoBox &cropBox, LayerTable &layers, uint32_t layerIndex, ShapeObjectStore &shapeStore,
                       OsmLuaProcessing &processor, AttributeStore &attributeStore)
      : cropBox_(cropBox),
        layers_(layers),
        layerIndex_(layerIndex),
        layer_(layers.specs.at(layerIndex)),
        shapeStore_(shapeStore),
        processor_(processor),
        attributeStore_(attributeStore) {}

  void load();

 private:
  void open();
  [[noreturn]] void failToOpen(const char *what);
  void warnOfShortTable(int shapeRecords, int tableRecords) const;
  void reportShapelibMessages(const std::string &where) const;
  void loadRecord(int record);
  bool outsideCropBox(const SHPObject &shape) const;
  void loadPoint(const SHPObject &shape, int record);
  void loadPolyline(const SHPObject &shape, int record);
  void loadPolygon(const SHPObject &shape, int record);
  bool assembleRings(const SHPObject &shape, int record, GeoMultiPolygon &multiPolygon);
  void repairIfInvalid(GeoMultiPolygon &multiPolygon, const SHPObject &shape, int record);
  void storeObject(int record, OutputGeometryType type, const GeoShape &geometry);
  void reportDroppedVertices(const SHPObject &shape, int record, std::size_t dropped) const;
  void reportSkipped(const SHPObject &shape, int record, const std::exception &failure) const;

  const GeoBox cropBox_;
  LayerTable &layers_;
  const uint32_t layerIndex_;
  const LayerSpec &layer_;
  ShapeObjectStore &shapeStore_;
  OsmLuaProcessing &processor_;
  AttributeStore &attributeStore_;

  ShapeFileHandle shapes_;
  AttributeTableHandle table_;
  std::unique_ptr<ShapeAttributeWriter> attributes_;
  int nameField_ = -1;
  int tableRecords_ = 0;

  // Reused from record to record.
  GeoLine line_;
  GeoMultiLine pieces_;
  GeoMultiLine partPieces_;
  GeoRing ring_;
  GeoMultiPolygon assembled_;
  GeoMultiPolygon clipped_;
  std::string reason_;
};

void ShapefileLayerLoader::load() {
  open();
  int shapeRecords = 0;
  SHPGetInfo(shapes_.get(), &shapeRecords, nullptr, nullptr, nullptr);
  tableRecords_ = DBFGetRecordCount(table_.get());
  if (tableRecords_ < shapeRecords) warnOfShortTable(shapeRecords, tableRecords_);
  nameField_ = layer_.index_column.empty() ? -1 : DBFGetFieldIndex(table_.get(), layer_.index_column.c_str());
  attributes_ = std::make_unique<ShapeAttributeWriter>(table_.get(), selectShapefileColumns(table_.get(), layer_),
                                                       layers_, processor_, attributeStore_);
  reportShapelibMessages("");
  for (int record = 0; record < shapeRecords; ++record) {
    loadRecord(record);
    reportShapelibMessages(", entity #" + std::to_string(record));
  }
}

// What shapelib said while reading (a short attribute record, say) is told
// with the file it is about; nothing it says goes unexplained.
void ShapefileLayerLoader::reportShapelibMessages(const std::string &where) const {
  const std::string messages = takeShapelibMessages();
  if (!messages.empty()) writeWholeLine(stderr, "Shapefile " + layer_.source + where + ": " + messages);
}

void ShapefileLayerLoader::open() {
  SAHooks hooks = messageKeepingHooks();
  takeShapelibMessages();
  shapes_.reset(SHPOpenLL(layer_.source.c_str(), "rb", &hooks));
  if (!shapes_) failToOpen("its .shp or .shx is missing or unreadable");
  table_.reset(DBFOpenLL(layer_.source.c_str(), "rb", &hooks));
  if (!table_) failToOpen("its .dbf is missing or unreadable");
}

void ShapefileLayerLoader::failToOpen(const char *what) {
  const std::string detail = takeShapelibMessages();
  endRun("Couldn't open shapefile " + layer_.source + " for layer " + layer_.name + ": " + what +
             (detail.empty() ? "" : " (" + detail + ")"),
         1);
}

void ShapefileLayerLoader::warnOfShortTable(int shapeRecords, int tableRecords) const {
  writeWholeLine(stderr, "Shapefile " + layer_.source + " for layer " + layer_.name + ": its .dbf has " +
                             std::to_string(tableRecords) + " records for " + std::to_string(shapeRecords) +
                             " shapes; the shapes from entity #" + std::to_string(tableRecords) +
                             " on get no attributes");
}

void ShapefileLayerLoader::loadRecord(int record) {
  const ShapeRecord shape(SHPReadObject(shapes_.get(), record));
  if (!shape) {
    const std::string detail = takeShapelibMessages();
    writeWholeLine(stderr, "Error loading shape from shapefile " + layer_.source + ", entity #" +
                               std::to_string(record) + (detail.empty() ? "" : ": " + detail));
    return;
  }
  if (outsideCropBox(*shape)) return;
  switch (shape->nSHPType) {
    case kPointType: loadPoint(*shape, record); break;
    case kPolylineType: loadPolyline(*shape, record); break;
    case kPolygonType: loadPolygon(*shape, record); break;
    default:
      writeWholeLine(stderr, "Shapefile entity #" + std::to_string(record) + " type " +
                                 std::to_string(shape->nSHPType) + " not supported");
  }
}

bool ShapefileLayerLoader::outsideCropBox(const SHPObject &shape) const {
  // A record whose box only touches the crop box is read.
  const double minY = projectLatitude(shape.dfYMin), maxY = projectLatitude(shape.dfYMax);
  return shape.dfXMin > cropBox_.max_corner().x() || cropBox_.min_corner().x() > shape.dfXMax ||
         minY > cropBox_.max_corner().y() || cropBox_.min_corner().y() > maxY;
}

void ShapefileLayerLoader::loadPoint(const SHPObject &shape, int record) {
  if (shape.nVertices < 1) return;
  const double x = shape.padfX[0], latitude = shape.padfY[0];
  if (!std::isfinite(x) || !std::isfinite(latitude)) {
    reportDroppedVertices(shape, record, 1);
    return;
  }
  // Unlike the vertices of lines and rings, a point is clamped only by the
  // projection itself.
  const GeoPoint point(x, projectLatitude(latitude));
  if (!strictlyInside(point, cropBox_)) return;
  storeObject(record, OutputGeometryType::POINT, point);
}

void ShapefileLayerLoader::loadPolyline(const SHPObject &shape, int record) {
  // Every piece is cut out before any is stored, so that a failure skips
  // the whole record.
  pieces_.clear();
  std::size_t dropped = 0;
  try {
    for (int part = 0; part < shape.nParts; ++part) {
      dropped += shapePartPoints(line_, shape, part);
      if (line_.size() < 2) continue;
      partPieces_.clear();
      bg::intersection(line_, cropBox_, partPieces_);
      for (GeoLine &piece : partPieces_) pieces_.push_back(std::move(piece));
    }
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &failure) {
    reportSkipped(shape, record, failure);
    return;
  }
  if (dropped) reportDroppedVertices(shape, record, dropped);
  for (GeoLine &piece : pieces_) storeObject(record, OutputGeometryType::LINESTRING, GeoShape(std::move(piece)));
}

void ShapefileLayerLoader::loadPolygon(const SHPObject &shape, int record) {
  clipped_.clear();
  try {
    if (!assembleRings(shape, record, assembled_)) return;
    bg::remove_spikes(assembled_);
    repairIfInvalid(assembled_, shape, record);
    bg::intersection(assembled_, cropBox_, clipped_);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &failure) {
    reportSkipped(shape, record, failure);
    return;
  }
  if (clipped_.empty()) return;
  storeObject(record, OutputGeometryType::POLYGON, GeoShape(std::move(clipped_)));
}

// The first part is the outer ring of the first polygon, whatever its
// orientation; a later clockwise part of at least 4 points starts a new
// polygon, and any other later part is a hole of the current one. False
// when the record has nothing left to assemble.
bool ShapefileLayerLoader::assembleRings(const SHPObject &shape, int record, GeoMultiPolygon &multiPolygon) {
  multiPolygon.clear();
  multiPolygon.emplace_back();
  std::size_t dropped = 0;
  bool first = true;
  for (int part = 0; part < shape.nParts; ++part) {
    const std::size_t droppedHere = shapePartPoints(ring_, shape, part);
    dropped += droppedHere;
    // A part that lost vertices and can no longer close a ring is left out;
    // it cannot even mark where the next polygon starts.
    if (droppedHere && ring_.size() < 4) continue;
    if (first) {
      multiPolygon.back().outer() = ring_;
      first = false;
    } else if (ring_.size() >= 4 && shapeRingArea(ring_) > 0) {
      multiPolygon.emplace_back();
      multiPolygon.back().outer() = ring_;
    } else {
      multiPolygon.back().inners().push_back(ring_);
    }
  }
  if (dropped) reportDroppedVertices(shape, record, dropped);
  return !(dropped && first);
}

void ShapefileLayerLoader::repairIfInvalid(GeoMultiPolygon &multiPolygon, const SHPObject &shape, int record) {
  if (bg::is_valid(multiPolygon, reason_)) return;
  // The report is one line, written once the repair has been checked.
  std::string report = "Shapefile entity #" + std::to_string(record) + " type " + std::to_string(shape.nSHPType) +
                       " is invalid. Parts:" + std::to_string(shape.nParts) + ". Reason:" + reason_;
  GeoMultiPolygon repaired;
  try {
    for (const GeoPolygon &polygon : multiPolygon) repairPolygon(polygon, repaired, kRepairMinimumArea);
  } catch (...) {
    writeWholeLine(stderr, report);
    throw;
  }
  multiPolygon.swap(repaired);
  if (bg::is_valid(multiPolygon, reason_))
    report += "... corrected";
  else
    report += "... failed to correct. Reason: " + reason_;
  writeWholeLine(stderr, report);
}

void ShapefileLayerLoader::storeObject(int record, OutputGeometryType type, const GeoShape &geometry) {
  const bool hasName = nameField_ >= 0 && record < tableRecords_;
  std::string name;
  if (hasName) {
    const char *text = DBFReadStringAttribute(table_.get(), record, nameField_);
    name.assign(text ? text : "");
  }
  const OutputObjectHandle object = shapeStore_.addShapeObject(uint8_t(layerIndex_), layer_.name, type, geometry,
                                                               layer_.hasIndex, hasName, name,
                                                               std::make_shared<AttributeBundle>());
  if (object) attributes_->apply(object, record);
}

void ShapefileLayerLoader::reportDroppedVertices(const SHPObject &shape, int record, std::size_t dropped) const {
  writeWholeLine(stderr, "Shapefile entity #" + std::to_string(record) + " type " + std::to_string(shape.nSHPType) +
                             ": " + std::to_string(dropped) +
                             " vertices with a coordinate that is not a finite number left out");
}

void ShapefileLayerLoader::reportSkipped(const SHPObject &shape, int record, const std::exception &failure) const {
  writeWholeLine(stderr, "Shapefile entity #" + std::to_string(record) + " type " + std::to_string(shape.nSHPType) +
                             " skipped: " + failure.what());
}

}  // namespace

void loadShapefileLayer(const GeoBox &cropBox, LayerTable &layers, uint32_t layerIndex, ShapeObjectStore &shapeStore,
                        OsmLuaProcessing &processor, AttributeStore &attributeStore) {
  ShapefileLayerLoader(cropBox, layers, layerIndex, shapeStore, processor, attributeStore).load();
}
