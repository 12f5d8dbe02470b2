/*
 * Turns one object's outputs into (tile, output) pairs at the base zoom and passes them to the
 * tile index in one batch. Each place method clears the shared scratch list, gathers the pairs and
 * ends in flush(). Points go by their own stored position for ways and relations, while lines and
 * polygons go by a tile set computed from the object's geometry.
 */
#include "script/tile_placement.h"

#include "store/stored_geometry.h"
#include "store/tile_buckets.h"

void TilePlacement::placeNode(int32_t lon, int32_t latp, const std::vector<PendingOutput> &outputs) {
  placements_.clear();
  // Stored units become degrees here: a lon of 125000000 gives 12.5.
  const TileXY tile = tileOfPoint(lon / kStoredPointScale, latp / kStoredPointScale, baseZoom_);
  for (const PendingOutput &output : outputs) placements_.emplace_back(tile, output.handle.get());
  flush();
}

void TilePlacement::placeWay(const GeoLine &line, const std::vector<PendingOutput> &outputs) {
  placements_.clear();
  const int zoom = int(baseZoom_);
  tiles_.clear();
  addTilesAlongLine(line, zoom, tiles_);
  appendCentroidPoints(outputs);
  bool hasPolygon = false, hasLine = false;
  for (const PendingOutput &output : outputs) {
    hasPolygon |= output.handle->geometryKind == OutputGeometryType::POLYGON;
    hasLine |= output.handle->geometryKind == OutputGeometryType::LINESTRING;
  }
  // Lines must be listed before the polygon step, which widens the same tiles_ with the closing
  // edge and the filled columns.
  if (hasLine) appendToTiles(tiles_, OutputGeometryType::LINESTRING, outputs);
  if (hasPolygon && !tiles_.empty()) {
    // A polygon's area includes the closing edge of an open way: the
    // repaired polygon is closed even where the open line never went.
    const GeoPoint &first = line.front(), &last = line.back();
    addTilesBetween(tileOfPoint(last.x(), last.y(), baseZoom_), tileOfPoint(first.x(), first.y(), baseZoom_), tiles_);
    fillTileColumns(tiles_);
    appendToTiles(tiles_, OutputGeometryType::POLYGON, outputs);
  }
  flush();
}

void TilePlacement::placeRelation(const GeoMultiPolygon &multiPolygon, const std::vector<PendingOutput> &outputs) {
  placements_.clear();
  tiles_.clear();
  addTilesOfMultiPolygon(multiPolygon, tiles_);
  appendCentroidPoints(outputs);
  // Unlike a way's lines, these share the polygons' filled tiles.
  appendToTiles(tiles_, OutputGeometryType::LINESTRING, outputs);
  appendToTiles(tiles_, OutputGeometryType::POLYGON, outputs);
  flush();
}

void TilePlacement::appendCentroidPoints(const std::vector<PendingOutput> &outputs) {
  for (const PendingOutput &output : outputs) {
    if (output.handle->geometryKind != OutputGeometryType::POINT) continue;
    // The point's own position decides, so its tile need not be among those of the outline.
    const GeoPoint degrees = storedPointDegrees(*static_cast<const GeoPoint *>(output.handle->geometry));
    placements_.emplace_back(tileOfPoint(degrees.x(), degrees.y(), baseZoom_), output.handle.get());
  }
}

void TilePlacement::appendToTiles(const TileSet &tiles, OutputGeometryType type,
                                  const std::vector<PendingOutput> &outputs) {
  // Three tiles and two outputs of this type give six placements.
  for (TileXY tile : tiles) {
    for (const PendingOutput &output : outputs)
      if (output.handle->geometryKind == type) placements_.emplace_back(tile, output.handle.get());
  }
}

void TilePlacement::addTilesOfMultiPolygon(const GeoMultiPolygon &multiPolygon, TileSet &tiles) {
  // Columns are filled per polygon: two polygons far apart must not get the
  // tiles between them.
  const int zoom = int(baseZoom_);
  for (const GeoPolygon &polygon : multiPolygon) {
    polygonTiles_.clear();
    // Only the outer ring counts, so tiles lying wholly inside a hole are listed too.
    addTilesAlongLine(polygon.outer(), zoom, polygonTiles_);
    fillTileColumns(polygonTiles_);
    tiles.insert(polygonTiles_.begin(), polygonTiles_.end());
  }
}

// Every placement of the object goes into the tile index under one lock.
void TilePlacement::flush() {
  buckets_.insertAll(placements_);
  placements_.clear();
}
