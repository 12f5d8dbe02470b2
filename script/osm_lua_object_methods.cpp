// The methods a script calls on the object it is given: reading the object's
// tags and measures, creating outputs and decorating the last one.

// GCC 12 reports values inside Boost.Geometry's validity and overlay code as
// maybe used uninitialized after inlining; the library assigns them first.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <boost/geometry/algorithms/validity_failure_type.hpp>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/geometry_library_failure.h"
#include "core/numeric_attribute_value.h"
#include "core/polygon_repair.h"
#include "core/validity_text.h"
#include "core/verbose.h"
#include "core/whole_line.h"
#include "script/binding/lua_overloads.h"
#include "script/osm_lua_processing.h"
#include "script/script_method_table.h"
#include "store/element_store.h"

namespace bg = boost::geometry;

namespace {

// Guards every layer's attributeKinds: the layer table is shared by every
// processor of the run. A leaf lock: nothing else is taken while it is held.
std::mutex attributeKindsMutex;

constexpr double kEarthRadiusMetres = 6371000.0;
constexpr double kDegreesToRadians = M_PI / 180.0;

using SphericalPoint = bg::model::point<double, 2, bg::cs::spherical_equatorial<bg::degree>>;
using SphericalRing = bg::model::ring<SphericalPoint>;

// The spherical area of a ring after turning its latp back into latitude:
// positive when it runs clockwise, negative otherwise, 0 below four points.
template <typename Ring>
double sphericalRingArea(const Ring &ring) {
  thread_local SphericalRing spherical;
  spherical.clear();
  for (const GeoPoint &point : ring) spherical.emplace_back(point.x(), unprojectLatitude(point.y()));
  static const bg::strategy::area::spherical<double> strategy(kEarthRadiusMetres);
  return bg::area(spherical, strategy);
}

// The haversine distance between two points (longitude, latitude) in degrees.
double haversineMetres(double lon1, double lat1, double lon2, double lat2) {
  const double phi1 = lat1 * kDegreesToRadians, phi2 = lat2 * kDegreesToRadians;
  const double dPhi = (lat2 - lat1) * kDegreesToRadians, dLambda = (lon2 - lon1) * kDegreesToRadians;
  const double sinPhi = std::sin(dPhi / 2), sinLambda = std::sin(dLambda / 2);
  return 2 * kEarthRadiusMetres *
         std::asin(std::sqrt(sinPhi * sinPhi + std::cos(phi1) * std::cos(phi2) * sinLambda * sinLambda));
}

// The area-weighted centroid of the points as one ring, taken about its
// first point, without closing it (the closing segment meets the origin and
// adds nothing). Falls back to the first point when the ring has no area.
GeoPoint ringCentroid(const GeoLine &points) {
  const GeoPoint &origin = points.front();
  const double x0 = origin.x(), y0 = origin.y();
  double twiceArea = 0, sumX = 0, sumY = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double xi = points[i].x() - x0, yi = points[i].y() - y0;
    const double xj = points[i + 1].x() - x0, yj = points[i + 1].y() - y0;
    const double cross = xi * yj - xj * yi;
    twiceArea += cross;
    sumX += (xi + xj) * cross;
    sumY += (yi + yj) * cross;
  }
  const double area = twiceArea / 2;
  if (points.size() < 2 || area == 0 || !std::isfinite(3 * area)) return origin;
  return GeoPoint(x0 + sumX / (6 * area), y0 + sumY / (6 * area));
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading the object

// An object that repeats a key shows the last of its values: the tags are
// sorted stably, so the last tag of an equal run is the last one given.
const OsmTag *OsmLuaProcessing::findTag(const std::string &key) const {
  const std::string_view wanted(key);
  const auto after = std::upper_bound(object_.tags.begin(), object_.tags.end(), wanted,
                                      [](std::string_view k, const OsmTag &tag) { return k < tag.key; });
  if (after == object_.tags.begin()) return nullptr;
  const OsmTag &last = *(after - 1);
  return last.key == wanted ? &last : nullptr;
}

std::string OsmLuaProcessing::Id() const {
  requireCurrentObject();
  return std::to_string(static_cast<int64_t>(object_.sourceId));
}

bool OsmLuaProcessing::Holds(const std::string &key) const {
  requireCurrentObject();
  return findTag(key) != nullptr;
}

std::string OsmLuaProcessing::Find(const std::string &key) const {
  requireCurrentObject();
  const OsmTag *tag = findTag(key);
  return tag ? std::string(tag->value) : std::string();
}

bool OsmLuaProcessing::IsClosed() const {
  requireCurrentObject();
  switch (object_.kind) {
    case ObjectKind::way: return object_.isClosed;
    case ObjectKind::relation: return true;
    default: return false;
  }
}

double OsmLuaProcessing::sphericalArea(const GeoPolygon &polygon) {
  double area = sphericalRingArea(polygon.outer());
  for (const GeoRing &inner : polygon.inners()) area += sphericalRingArea(inner);
  return area;
}

double OsmLuaProcessing::sphericalArea(const GeoMultiPolygon &multiPolygon) {
  double area = 0;
  for (const GeoPolygon &polygon : multiPolygon) area += sphericalArea(polygon);
  return area;
}

double OsmLuaProcessing::Area() {
  requireCurrentObject();
  if (object_.kind == ObjectKind::relation) return sphericalArea(ensureMultiPolygon());
  if (object_.kind == ObjectKind::way && object_.isClosed) return sphericalArea(ensurePolygon());
  return 0;
}

double OsmLuaProcessing::Length() {
  requireCurrentObject();
  if (object_.kind == ObjectKind::node) return 0;
  const GeoLine &line = ensureLine();
  double length = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    length += haversineMetres(line[i].x(), unprojectLatitude(line[i].y()), line[i + 1].x(),
                              unprojectLatitude(line[i + 1].y()));
  }
  return length;
}

GeoPoint OsmLuaProcessing::scaledCentroid() {
  GeoPoint centroid;
  switch (object_.kind) {
    case ObjectKind::relation:
      // Throws the library's centroid exception for an empty multipolygon.
      bg::centroid(ensureMultiPolygon(), centroid);
      break;
    case ObjectKind::way: {
      const GeoLine &line = ensureLine();
      if (line.empty()) throw bg::centroid_exception();
      centroid = ringCentroid(line);
      break;
    }
    default: return GeoPoint(object_.nodeLon, object_.nodeLatp);
  }
  return GeoPoint(centroid.x() * kStoredPointScale, centroid.y() * kStoredPointScale);
}

std::vector<double> OsmLuaProcessing::Centroid() {
  requireCurrentObject();
  const GeoPoint centroid = scaledCentroid();
  return {unprojectLatitude(centroid.y() / kStoredPointScale), centroid.x() / kStoredPointScale};
}

// ---------------------------------------------------------------------------
// Outputs

const char *OsmLuaProcessing::kindWord() const {
  switch (object_.kind) {
    case ObjectKind::relation: return "relation ";
    case ObjectKind::way: return "way ";
    default: return "node ";
  }
}

uint8_t OsmLuaProcessing::layerIndexFor(const std::string &layerName, const char *method) const {
  const auto found = layerTable_.indexByName.find(layerName);
  if (found == layerTable_.indexByName.end())
    throw std::out_of_range(std::string("ERROR: ") + method + "(): a layer named as \"" + layerName +
                            "\" doesn't exist.");
  return static_cast<uint8_t>(found->second);
}

void OsmLuaProcessing::addOutput(OutputGeometryType type, uint8_t layer, const void *geometry) {
  std::shared_ptr<AttributeBundle> bundle;
  if (spareBundles_.empty()) {
    bundle = std::make_shared<AttributeBundle>();
  } else {
    bundle = std::move(spareBundles_.back());
    spareBundles_.pop_back();
  }
  // The attribute set is given when the object is finished, after the
  // script has returned; until then no tile lists the object.
  OutputObjectHandle handle(new OutputObject(type, layer, object_.outputId, geometry, nullptr));
  pendingOutputs_.push_back({std::move(handle), std::move(bundle)});
}

PendingOutput *OsmLuaProcessing::lastOutput() { return pendingOutputs_.empty() ? nullptr : &pendingOutputs_.back(); }

void OsmLuaProcessing::reportInvalid(unsigned failureCode) const {
  if (!verboseOutput) return;
  writeWholeLine(stdout, std::string(object_.kind == ObjectKind::relation ? "Relation " : "Way ") +
                             std::to_string(object_.sourceId) + " has " + describeValidityFailure(failureCode));
}

bool OsmLuaProcessing::validateGeometry(const GeoPoint &) { return true; }

bool OsmLuaProcessing::validateGeometry(const GeoLine &line) {
  bg::validity_failure_type failure = bg::no_failure;
  if (bg::is_valid(line, failure)) return true;
  reportInvalid(failure);
  return failure != bg::failure_few_points;
}

bool OsmLuaProcessing::validateGeometry(GeoMultiPolygon &multiPolygon) {
  bg::validity_failure_type failure = bg::no_failure;
  if (bg::is_valid(multiPolygon, failure)) return true;
  reportInvalid(failure);
  if (failure == bg::failure_few_points) return false;
  if (failure == bg::failure_spikes) bg::remove_spikes(multiPolygon);
  GeoMultiPolygon repaired;
  for (const GeoPolygon &polygon : multiPolygon) repairPolygon(polygon, repaired, kRepairMinimumArea);
  multiPolygon = std::move(repaired);
  return true;
}

void OsmLuaProcessing::Layer(const std::string &layerName, bool area) {
  requireCurrentObject();
  const uint8_t layer = layerIndexFor(layerName, "Layer");
  if (object_.kind == ObjectKind::node) {
    const GeoPoint point(object_.nodeLon, object_.nodeLatp);
    validateGeometry(point);
    addOutput(OutputGeometryType::POINT, layer, elementStore_.generatedPool.addPoint(point));
    return;
  }
  if (!area) {
    const GeoLine &line = ensureLine();
    try {
      if (!validateGeometry(line)) return;
    } catch (const std::exception &failure) {
      if (!isGeometryLibraryFailure(failure)) throw;
      reportGeometryFailure("Layer", failure);
      return;
    }
    addOutput(OutputGeometryType::LINESTRING, layer, elementStore_.generatedPool.addLinestring(line));
    return;
  }
  thread_local GeoMultiPolygon multiPolygon;
  if (object_.kind == ObjectKind::relation) {
    try {
      multiPolygon = ensureMultiPolygon();
    } catch (const std::out_of_range &missing) {
      writeWholeLine(stdout, "In relation " + std::to_string(object_.sourceId) + ": " + missing.what());
      return;
    }
  } else {
    const GeoLine &line = ensureLine();
    multiPolygon.resize(1);
    multiPolygon.front().inners().clear();
    multiPolygon.front().outer().assign(line.begin(), line.end());
  }
  try {
    if (!validateGeometry(multiPolygon)) return;
  } catch (const std::exception &failure) {
    if (!isGeometryLibraryFailure(failure)) throw;
    reportGeometryFailure("Layer", failure);
    return;
  }
  addOutput(OutputGeometryType::POLYGON, layer, elementStore_.generatedPool.addMultipolygon(multiPolygon));
}

void OsmLuaProcessing::LayerAsCentroid(const std::string &layerName) {
  requireCurrentObject();
  const uint8_t layer = layerIndexFor(layerName, "LayerAsCentroid");
  GeoPoint centroid;
  try {
    centroid = scaledCentroid();
  } catch (const std::out_of_range &missing) {
    writeWholeLine(stdout, std::string("Couldn't find ") + kindWord() + std::to_string(object_.sourceId) + ": " +
                               missing.what());
    return;
  } catch (const bg::exception &failure) {
    writeWholeLine(stderr, std::string("Problem geometry ") + kindWord() + std::to_string(object_.sourceId) + ": " +
                               failure.what());
    return;
  }
  addOutput(OutputGeometryType::POINT, layer, elementStore_.generatedPool.addPoint(centroid));
}

void OsmLuaProcessing::reportGeometryFailure(const char *method, const std::exception &failure) const {
  writeWholeLine(stderr, std::string(method) + "(): geometry of " + kindWord() + std::to_string(object_.sourceId) +
                             " failed and is skipped: " + failure.what());
}

// ---------------------------------------------------------------------------
// Decorating the last output

void OsmLuaProcessing::addAttribute(const std::string &key, vector_tile::Tile_Value &&value, int8_t minZoom,
                                    uint32_t kind) {
  PendingOutput *output = lastOutput();
  if (!output) {
    if (verboseOutput) writeWholeLine(stderr, "Can't add Attribute if no Layer set");
    return;
  }
  kv_with_minzoom entry;
  entry.key = key;
  entry.value = std::move(value);
  entry.minzoom = minZoom;
  output->bundle->insert(std::move(entry));
  recordAttributeKind(output->handle->layer, key, kind);
}

// Many processors write the shared kinds at once, so each write holds
// attributeKindsMutex. A processor skips the write (and the lock) when the
// kind is the one it wrote last for that key: among writers on different
// threads any order is as good as another.
void OsmLuaProcessing::recordAttributeKind(uint8_t layer, const std::string &key, uint32_t kind) {
  if (writtenKinds_.size() <= layer) writtenKinds_.resize(layer + 1u);
  auto &written = writtenKinds_[layer];
  const auto found = written.find(key);
  if (found != written.end() && found->second == kind) return;
  {
    std::lock_guard<std::mutex> lock(attributeKindsMutex);
    layerTable_.specs[layer].attributeKinds[key] = kind;
  }
  if (found != written.end()) {
    found->second = kind;
  } else {
    written.emplace(key, kind);
  }
}

void OsmLuaProcessing::Attribute(const std::string &key, const std::string &value) { Attribute(key, value, 0); }

void OsmLuaProcessing::Attribute(const std::string &key, const std::string &value, int8_t minZoom) {
  requireCurrentObject();
  if (value.empty()) return;
  vector_tile::Tile_Value tileValue;
  tileValue.set_string_value(value);
  addAttribute(key, std::move(tileValue), minZoom, AttributeKindString);
}

void OsmLuaProcessing::AttributeNumeric(const std::string &key, double value) { AttributeNumeric(key, value, 0); }

void OsmLuaProcessing::AttributeNumeric(const std::string &key, double value, int8_t minZoom) {
  requireCurrentObject();
  vector_tile::Tile_Value tileValue;
  setExactNumber(tileValue, value);
  addAttribute(key, std::move(tileValue), minZoom, AttributeKindNumber);
}

void OsmLuaProcessing::AttributeBoolean(const std::string &key, bool value) { AttributeBoolean(key, value, 0); }

void OsmLuaProcessing::AttributeBoolean(const std::string &key, bool value, int8_t minZoom) {
  requireCurrentObject();
  vector_tile::Tile_Value tileValue;
  tileValue.set_bool_value(value);
  addAttribute(key, std::move(tileValue), minZoom, AttributeKindBoolean);
}

void OsmLuaProcessing::MinZoom(uint32_t zoom) {
  requireCurrentObject();
  PendingOutput *output = lastOutput();
  if (!output) {
    if (verboseOutput) writeWholeLine(stderr, "Can't set minimum zoom if no Layer set");
    return;
  }
  // Saturated, never wrapped: a zoom beyond what the field holds (a negative
  // number from the script among them) hides the output at every zoom.
  output->handle->minimumZoom = static_cast<uint8_t>(std::min<uint32_t>(zoom, UINT8_MAX));
}

void OsmLuaProcessing::ZOrder(int32_t zOrder) {
  requireCurrentObject();
  PendingOutput *output = lastOutput();
  if (!output) {
    if (verboseOutput) writeWholeLine(stderr, "Can't set z_order if no Layer set");
    return;
  }
  if (zOrder < INT8_MIN || zOrder > INT8_MAX) throw std::runtime_error("z_order is limited to 1 byte signed integer.");
  output->handle->z_order = static_cast<int8_t>(zOrder);
}

// ---------------------------------------------------------------------------
// The class table

void OsmLuaProcessing::buildClassTable(lua_State *L) { buildScriptClassTable<OsmLuaProcessing>(L); }
