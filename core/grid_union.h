#pragma once
// The union of polygons on the tile grid that overlap, without the geometry
// library's overlay. Every crossing of two edges is rounded to its nearest
// grid corner and both edges are cut there, until edges meet only at
// shared corners. Then each stretch of border knows how many polygons'
// edges run along it each way, which is how much the number of polygons
// covering a point changes across it; counted from outside, every face of
// the cut plane gets its count, and the union's boundary is where the
// count changes between none and some.
//
// A rounded crossing moves by less than a cell, so the union covers the
// polygons' area within the grid.

#include <cstddef>
#include <vector>

#include "core/grid_validity.h"

// The union of the members of polygons numbered in group into result.
// Returns false, with result unspecified, when the cutting does not settle
// in a few rounds or the result is not valid.
bool unionOnGrid(const TileMultiPolygon &polygons, const std::vector<std::size_t> &group, TileMultiPolygon &result);
