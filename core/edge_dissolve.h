#pragma once
// The union of polygons on the tile grid that meet only along shared edges
// and at shared corners, without the geometry library's overlay. Areas of
// land use mapped as neighbouring ways share their nodes, so on the grid
// their common borders are the same edges run in opposite directions. Each
// edge is cancelled against its reverse; what is left is the boundary of
// the union, linked into rings.
//
// Every ring runs with the polygon's interior on its left (exteriors of
// positive grid area, holes of negative), so the edges of valid polygons
// sum to a boundary whose winding number is, at each point, the number of
// polygons covering it. Cancelling pairs of reversed edges keeps that sum.
// When the rings left form a valid multipolygon, the winding is 0 or 1
// everywhere: the polygons did not overlap, and the rings bound exactly
// their union. Anything else (an edge twice in one direction, a crossing,
// a ring inside another's interior) is refused, for core/grid_union.h to
// join.

#include <cstddef>
#include <vector>

#include "core/grid_validity.h"

// Joins the members of polygons numbered in group into result. A member
// the grid has made touch or cross itself takes part with its edges as
// they are: the winding they sum to differs from its own area only within
// a cell of its border. Returns false, with result unspecified, when the
// members cannot be joined by their edges alone (core/grid_union.h joins
// those).
bool dissolveSharedEdges(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group,
                         TileMultiPolygon &result);
