#pragma once
// The geometry model shared by every subsystem: Boost.Geometry cartesian
// models in one plane, x = longitude and y = projected latitude (latp), both
// in degrees, unless a caller says otherwise.

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/multi_linestring.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/variant.hpp>

using GeoPoint = boost::geometry::model::d2::point_xy<double, boost::geometry::cs::cartesian>;
using GeoSegment = boost::geometry::model::segment<GeoPoint>;
using GeoLine = boost::geometry::model::linestring<GeoPoint>;
// Clockwise, closed outer ring; counter-clockwise inner rings (the defaults).
using GeoPolygon = boost::geometry::model::polygon<GeoPoint>;
using GeoRing = GeoPolygon::ring_type;
using GeoMultiLine = boost::geometry::model::multi_linestring<GeoLine>;
using GeoMultiPolygon = boost::geometry::model::multi_polygon<GeoPolygon>;
using GeoBox = boost::geometry::model::box<GeoPoint>;

// What clipping produces and the encoder visits; alternatives are dispatched
// by number (0 point, 1 line, 2 multiline, 3 multipolygon).
using GeoShape = boost::variant<GeoPoint, GeoLine, GeoMultiLine, GeoMultiPolygon>;
