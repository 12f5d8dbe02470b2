#pragma once
// Merging runs of like objects into one feature at low zooms: consecutive
// polygons (or lines) of one layer with equal z-order and the same interned
// attribute set are unioned, and line pieces are then chained end to start.

#include "core/coordinates.h"
#include "core/geometry.h"
#include "store/tile_buckets.h"

// A chained line holds at most this many points (the shared point of two
// joined parts counted once).
constexpr std::size_t kMaxChainedLinePoints = 5998;

// Whether next continues the run of like objects that current belongs to
// at zoom: the objects that absorbMatching* would merge into one.
bool continuesCombinedRun(const OutputObject &current, const OutputObject &next, uint32_t zoom);

// Unions into polygons the clipped geometry of each following object that
// matches the one at position (kind, z-order, attribute set, and a minimum
// zoom the tile reaches), stopping before end. position is left on the last
// object reached. An object that fails is reported on standard error and
// left out.
void absorbMatchingPolygons(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                            const TileBounds &bounds, GeoMultiPolygon &polygons);
// The same run snapped into the tile's grid plane (core/tile_grid.h) and
// joined there, for a tile that is simplified: the run's polygons, and
// those of polygons, on grid corners, joined where they meet. The covered
// area is that of the union within the grid.
GeoMultiPolygon combinedInGridPlane(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                                    const TileBounds &bounds, GeoMultiPolygon &&polygons);
void absorbMatchingLines(TileObjectList::const_iterator &position, TileObjectList::const_iterator end,
                         const TileBounds &bounds, GeoMultiLine &lines);

// Joins parts head to tail in their own direction; the parts of lines are
// moved out. One part per chain, in the order of the chains' first parts.
GeoMultiLine chainLineParts(GeoMultiLine &lines);
