#pragma once
// Lists the outputs of one object in the OSM tile index under the base-zoom
// tiles they belong to: a node's outputs in its tile; a way's lines along
// it, its polygons in the tiles along it (the closing edge of an open way
// included) with each column filled; a relation's lines and polygons in the
// filled area of each outer ring; every centroid point in the one tile that
// holds it. All the placements of one object go into the index under one
// lock. The tile sets and the placement list are reused from object to
// object.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "core/geometry.h"
#include "core/output_object.h"
#include "core/tile_set.h"
#include "script/pending_output.h"

class TileBuckets;

class TilePlacement {
 public:
  TilePlacement(TileBuckets &buckets, unsigned baseZoom) : buckets_(buckets), baseZoom_(baseZoom) {}

  // The node's position is in stored units (degrees scaled by 1e7).
  void placeNode(int32_t lon, int32_t latp, const std::vector<PendingOutput> &outputs);
  // The way's line is in degrees (x = longitude, y = latp).
  void placeWay(const GeoLine &line, const std::vector<PendingOutput> &outputs);
  void placeRelation(const GeoMultiPolygon &multiPolygon, const std::vector<PendingOutput> &outputs);

 private:
  void appendCentroidPoints(const std::vector<PendingOutput> &outputs);
  void appendToTiles(const TileSet &tiles, OutputGeometryType type, const std::vector<PendingOutput> &outputs);
  void addTilesOfMultiPolygon(const GeoMultiPolygon &multiPolygon, TileSet &tiles);
  void flush();

  TileBuckets &buckets_;
  unsigned baseZoom_;
  TileSet tiles_;
  TileSet polygonTiles_;
  std::vector<std::pair<TileXY, OutputObject *>> placements_;
};
