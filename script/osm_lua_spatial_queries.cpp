// The script's questions about indexed shapefile layers: which named shapes
// the current object meets or lies in, and how much area it shares with
// them. The layer's R-tree narrows each search to shapes whose boxes meet
// the object's box; the exact test runs only on those.

// GCC 12 reports values inside Boost.Geometry's relate and overlay code as
// maybe used uninitialized after inlining; the library assigns them first.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdio>
#include <iterator>
#include <stdexcept>

#include <boost/geometry/index/rtree.hpp>

#include "core/geometry_library_failure.h"
#include "core/whole_line.h"
#include "script/osm_lua_processing.h"
#include "store/shape_object_store.h"
#include "store/stored_geometry.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// The current object's geometry for a query, in degrees.
struct QueryGeometry {
  enum class Kind { point, line, polygon, multiPolygon } kind;
  GeoPoint point;
  const GeoLine *line = nullptr;
  const GeoPolygon *polygon = nullptr;
  const GeoMultiPolygon *multiPolygon = nullptr;
  GeoBox box;
};

template <typename Visit>
auto visitGeometry(const QueryGeometry &query, Visit &&visit) {
  switch (query.kind) {
    case QueryGeometry::Kind::point: return visit(query.point);
    case QueryGeometry::Kind::line: return visit(*query.line);
    case QueryGeometry::Kind::polygon: return visit(*query.polygon);
    case QueryGeometry::Kind::multiPolygon: break;
  }
  return visit(*query.multiPolygon);
}

// Only polygon shapes take part: any other shape never matches.
const StoredMultiPolygon *polygonShape(const OutputObject &shape) {
  if (shape.geometryKind != OutputGeometryType::POLYGON) return nullptr;
  return static_cast<const StoredMultiPolygon *>(shape.geometry);
}

}  // namespace

// Builds the query geometry of the current object and runs one search of the
// layer with `test` deciding each candidate shape. An empty geometry (a way
// whose nodes are all missing) meets nothing.
template <typename Test>
std::vector<uint32_t> OsmLuaProcessing::queryCurrentObject(const std::string &layerName, bool once, Test &&test) {
  QueryGeometry query{};
  bool empty = false;
  if (object_.kind == ObjectKind::node) {
    query.kind = QueryGeometry::Kind::point;
    query.point = GeoPoint(object_.nodeLon / kStoredPointScale, object_.nodeLatp / kStoredPointScale);
    query.box = GeoBox(query.point, query.point);
  } else if (object_.kind == ObjectKind::way && !object_.isClosed) {
    query.kind = QueryGeometry::Kind::line;
    query.line = &ensureLine();
    empty = query.line->empty();
  } else if (object_.kind == ObjectKind::relation) {
    query.kind = QueryGeometry::Kind::multiPolygon;
    query.multiPolygon = &ensureMultiPolygon();
    empty = bg::num_points(*query.multiPolygon) == 0;
  } else {
    query.kind = QueryGeometry::Kind::polygon;
    query.polygon = &ensurePolygon();
    empty = query.polygon->outer().empty();
  }
  if (query.kind != QueryGeometry::Kind::point) {
    if (empty) {
      bg::assign_inverse(query.box);
    } else {
      visitGeometry(query, [&query](const auto &geometry) { bg::envelope(geometry, query.box); });
    }
  }
  const auto candidates = [&query, empty](const ShapeRtree &index) {
    std::vector<ShapeIndexEntry> found;
    if (!empty) index.query(bgi::intersects(query.box), std::back_inserter(found));
    return found;
  };
  const auto decide = [&query, &test](const OutputObject &shape) {
    const StoredMultiPolygon *polygon = polygonShape(shape);
    return polygon && visitGeometry(query, [&](const auto &geometry) { return test(geometry, *polygon); });
  };
  return shapeStore_.queryLayer(layerName, once, candidates, decide);
}

void OsmLuaProcessing::reportQueryFailure(const char *method, const std::exception &failure) {
  // Once per object: a failing geometry fails against every candidate.
  if (object_.queryFailureReported) return;
  object_.queryFailureReported = true;
  writeWholeLine(stderr, std::string(method) + "(): geometry test of " + kindWord() + std::to_string(object_.sourceId) +
                             " failed, counted as no match: " + failure.what());
}

// A geometry-library failure on one candidate makes that candidate not match.
template <typename Predicate>
auto OsmLuaProcessing::guardedTest(const char *method, Predicate &&predicate) {
  return [this, method, &predicate](const auto &geometry, const StoredMultiPolygon &shape) {
    try {
      return predicate(geometry, shape);
    } catch (const std::exception &failure) {
      if (!isGeometryLibraryFailure(failure)) throw;
      reportQueryFailure(method, failure);
      return false;
    }
  };
}

std::vector<uint32_t> OsmLuaProcessing::queryIntersecting(const char *method, const std::string &layerName, bool once) {
  const auto intersects = [](const auto &geometry, const StoredMultiPolygon &shape) {
    return !bg::disjoint(geometry, shape);
  };
  return queryCurrentObject(layerName, once, guardedTest(method, intersects));
}

std::vector<uint32_t> OsmLuaProcessing::queryCovering(const char *method, const std::string &layerName, bool once) {
  const auto covered = [](const auto &geometry, const StoredMultiPolygon &shape) {
    return bg::covered_by(geometry, shape);
  };
  return queryCurrentObject(layerName, once, guardedTest(method, covered));
}

std::vector<std::string> OsmLuaProcessing::FindIntersecting(const std::string &layerName) {
  requireCurrentObject();
  return shapeStore_.namesForIds(queryIntersecting("FindIntersecting", layerName, false));
}

bool OsmLuaProcessing::Intersects(const std::string &layerName) {
  requireCurrentObject();
  return !queryIntersecting("Intersects", layerName, true).empty();
}

std::vector<std::string> OsmLuaProcessing::FindCovering(const std::string &layerName) {
  requireCurrentObject();
  return shapeStore_.namesForIds(queryCovering("FindCovering", layerName, false));
}

bool OsmLuaProcessing::CoveredBy(const std::string &layerName) {
  requireCurrentObject();
  return !queryCovering("CoveredBy", layerName, true).empty();
}

double OsmLuaProcessing::AreaIntersecting(const std::string &layerName) {
  requireCurrentObject();
  if (!(object_.kind == ObjectKind::relation || (object_.kind == ObjectKind::way && object_.isClosed))) return 0;
  double total = 0;
  thread_local GeoMultiPolygon common;
  const auto accumulate = [&total](const auto &geometry, const StoredMultiPolygon &shape) {
    if constexpr (std::is_same_v<std::decay_t<decltype(geometry)>, GeoPolygon> ||
                  std::is_same_v<std::decay_t<decltype(geometry)>, GeoMultiPolygon>) {
      common.clear();
      bg::intersection(geometry, shape, common);
      total += sphericalArea(common);
    }
    return false;  // every candidate is visited and none is collected
  };
  queryCurrentObject(layerName, false, guardedTest("AreaIntersecting", accumulate));
  return total;
}
