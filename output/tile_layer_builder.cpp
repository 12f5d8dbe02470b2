#include "output/tile_layer_builder.h"

#include <iostream>

#include "core/tile_grid.h"
#include "core/verbose.h"
#include "output/clipping.h"
#include "output/combining.h"
#include "output/geometry_encoder.h"
#include "output/geometry_failure.h"
#include "output/shared_data.h"
#include "store/stored_geometry.h"

void TileLayerBuilder::addObjects(TileObjectIterator first, TileObjectIterator last, const LayerZoomRules &rules) {
  for (TileObjectIterator position = first; position != last; ++position) {
    const OutputObject &object = **position;
    if (zoom_ < object.minimumZoom) continue;
    if (object.geometryKind == OutputGeometryType::POINT) {
      addPoint(object);
    } else {
      addShapeObject(position, last, rules);
    }
  }
}

void TileLayerBuilder::finish(const std::string &name) {
  layer_.set_name(name);
  layer_.set_version(shared_.config.mvt_version);
  layer_.set_extent(kTileExtent);
  for (std::size_t i = std::size_t(layer_.keys_size()); i < keys_.size(); ++i) layer_.add_keys(keys_[i]);
  for (std::size_t i = std::size_t(layer_.values_size()); i < values_.size(); ++i) *layer_.add_values() = values_[i];
}

void TileLayerBuilder::addPoint(const OutputObject &object) {
  // Written at its stored position, without a test against the tile.
  vector_tile::Tile_Feature &feature = *layer_.add_features();
  const GeoPoint point = storedPointDegrees(*static_cast<const GeoPoint *>(object.geometry));
  feature.add_geometry(kMoveToOnce);
  feature.add_geometry(zigzagEncode(tileGridX(bounds_, point.x())));
  feature.add_geometry(zigzagEncode(tileGridY(bounds_, point.y())));
  feature.set_type(vector_tile::Tile_GeomType_POINT);
  finishFeature(object, feature);
}

// A geometry-library failure on one object (while snapping or simplifying,
// say) skips that object with a report instead of ending the run.
void TileLayerBuilder::addShapeObject(TileObjectIterator &position, TileObjectIterator last,
                                      const LayerZoomRules &rules) {
  const int featuresBefore = layer_.features_size();
  try {
    addClippedShape(position, last, rules);
  } catch (...) {
    const OutputObject &failed = **position;
    if (!reportGeometryFailure(failed.geometryKind, failed.outputId)) throw;
    while (layer_.features_size() > featuresBefore) layer_.mutable_features()->RemoveLast();
  }
}

// Clips (and at low zooms merges) one line or polygon object and encodes it.
// position may advance over the objects merged into it.
void TileLayerBuilder::addClippedShape(TileObjectIterator &position, TileObjectIterator last,
                                       const LayerZoomRules &rules) {
  const OutputObject &first = **position;
  GeoShape shape;
  try {
    shape = clipObjectGeometry(first, bounds_);
  } catch (const std::out_of_range &e) {
    if (verboseOutput)
      std::cerr << "Error while processing geometry " << first.geometryKind << "," << first.outputId << "," << e.what()
                << std::endl;
    return;
  }
  if (first.geometryKind == OutputGeometryType::POLYGON) {
    GeoMultiPolygon &polygons = boost::get<GeoMultiPolygon>(shape);
    if (rules.minPolygonArea > 0 && rules.minPolygonArea > boost::geometry::area(polygons)) return;
    if (rules.combinePolygons) absorbMatchingPolygons(position, last, bounds_, polygons);
  } else if (zoom_ < shared_.config.combine_below) {
    GeoMultiLine &lines = boost::get<GeoMultiLine>(shape);
    absorbMatchingLines(position, last, bounds_, lines);
    shape = chainLineParts(lines);
  }

  vector_tile::Tile_Feature &feature = *layer_.add_features();
  GeometryCommandEncoder encoder(bounds_, feature, rules.simplifyTolerance);
  boost::apply_visitor(encoder, shape);
  if (verboseOutput && encoder.leftOutInvalidParts()) {
    // One write, so that lines of different workers stay whole.
    std::cerr << ("Invalid polygon parts left out of object " + std::to_string(first.outputId) + " in layer " +
                  shared_.layerTable.specs[first.layer].name + " at zoom " + std::to_string(zoom_) + "\n");
  }
  if (feature.geometry_size() == 0) {
    layer_.mutable_features()->RemoveLast();
    return;
  }
  finishFeature(**position, feature);
}

void TileLayerBuilder::finishFeature(const OutputObject &object, vector_tile::Tile_Feature &feature) {
  appendFeatureTags(object, keys_, values_, feature, uint8_t(zoom_));
  if (shared_.config.include_ids) feature.set_id(object.outputId);
}
