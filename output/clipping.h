#pragma once
// Cutting an object's stored geometry to the neighbourhood of one tile.
// Lines keep every segment that touches the tile's clipping box; polygons
// are clipped to a box grown to take in the far ends of edges that cross
// the clipping box. Both are bounded by the extended clip box, which spans
// -8192 ... 8191.5 on the tile's 4096 grid.

#include <stdexcept>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "core/output_object.h"
#include "store/stored_geometry.h"

// 8191/8192: the extended box ends just short of 8192 grid units east and
// south, so clipped coordinates floor into -8192 ... 8191.
constexpr double kExtendedClipFraction = 0.9998779296875;

// Two tile widths west, just under one east; just under one tile height
// south, two north.
GeoBox extendedClipBox(const TileBounds &bounds);

// A GeoMultiLine for a LINESTRING object, a GeoMultiPolygon for a POLYGON
// object, a GeoPoint (inside the clipping box) or an empty GeoMultiLine for
// a POINT object. Any other kind raises std::runtime_error. A polygon that
// the geometry library fails on clips to nothing, reported on standard error
// with its id (std::out_of_range is left to the caller); so does a line or
// polygon with a coordinate the library may not be given (not finite, or
// far beyond the map), before the library sees it.
GeoShape clipObjectGeometry(const OutputObject &object, const TileBounds &bounds);

// The runs of line that touch the clipping box, each clipped to the
// extended box. Read in place: the stored line is not copied.
GeoMultiLine clipLinestring(const StoredLinestring &line, const TileBounds &bounds);
GeoMultiLine clipLinestring(const GeoLine &line, const TileBounds &bounds);

// The multipolygon intersected with its grown clip box; empty, with a
// message on standard output, when the library finds the input invalid.
GeoMultiPolygon clipMultiPolygon(const StoredMultiPolygon &multipolygon, const TileBounds &bounds);
GeoMultiPolygon clipMultiPolygon(const GeoMultiPolygon &multipolygon, const TileBounds &bounds);
