#include "output/tile_layer_builder.h"

#include <iostream>
#include <iterator>

#include "core/invariant.h"
#include "core/tile_grid.h"
#include "core/verbose.h"
#include "output/clipping.h"
#include "output/combining.h"
#include "output/geometry_encoder.h"
#include "output/geometry_failure.h"
#include "output/shared_data.h"
#include "output/work_sharing.h"
#include "store/stored_geometry.h"

namespace {

// A layer with fewer objects is built on its own worker: sharing it would
// cost more than it saves.
constexpr std::ptrdiff_t kSharedLayerObjects = 512;
// Runs of like objects are gathered into pieces of at least this many
// objects, so that many small runs do not each become a piece.
constexpr std::ptrdiff_t kPieceObjects = 32;

}  // namespace

void TileLayerBuilder::addObjects(TileObjectIterator first, TileObjectIterator last, const LayerZoomRules &rules) {
  if (sharing_ && last - first >= kSharedLayerObjects) {
    addObjectsSharingWork(first, last, rules);
  } else {
    addObjectsInOrder(first, last, rules);
  }
}

void TileLayerBuilder::addObjectsInOrder(TileObjectIterator first, TileObjectIterator last,
                                         const LayerZoomRules &rules) {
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

// Each run of like objects becomes features of its own, whatever the
// others hold; only the tables of keys and values are shared, and they
// fill in the order of the features. So the pieces are built apart and
// their features put in the layer in order, with their attributes: the
// layer is the one a single worker builds.
void TileLayerBuilder::addObjectsSharingWork(TileObjectIterator first, TileObjectIterator last,
                                             const LayerZoomRules &rules) {
  std::vector<Piece> pieces = piecesOf(first, last);
  sharing_->forEach(pieces.size(), [&](std::size_t i) { buildPiece(pieces[i], rules); });
  for (Piece &piece : pieces) {
    if (piece.failure) std::rethrow_exception(piece.failure);
    GRAVELKIN_ASSERT(std::size_t(piece.layer.features_size()) == piece.tagsFrom.size(),
                     "every feature of a piece has the object it takes its attributes from");
    for (std::size_t k = 0; k < piece.tagsFrom.size(); ++k) {
      vector_tile::Tile_Feature &feature = *layer_.add_features();
      feature.Swap(piece.layer.mutable_features(int(k)));
      finishFeature(*piece.tagsFrom[k], feature);
    }
  }
}

std::vector<TileLayerBuilder::Piece> TileLayerBuilder::piecesOf(TileObjectIterator first,
                                                                TileObjectIterator last) const {
  std::vector<Piece> pieces;
  TileObjectIterator start = first;
  for (TileObjectIterator position = first; position != last; ++position) {
    const bool runEndsHere = std::next(position) == last ||
                             !continuesCombinedRun(**position, **std::next(position), zoom_);
    if (runEndsHere && std::next(position) - start >= kPieceObjects) {
      pieces.push_back(Piece{start, std::next(position), {}, {}, nullptr});
      start = std::next(position);
    }
  }
  if (start != last) pieces.push_back(Piece{start, last, {}, {}, nullptr});
  return pieces;
}

void TileLayerBuilder::buildPiece(Piece &piece, const LayerZoomRules &rules) const {
  try {
    TileLayerBuilder builder(shared_, bounds_, zoom_, piece.layer, {}, {});
    builder.tagsDeferred_ = &piece.tagsFrom;
    builder.addObjectsInOrder(piece.first, piece.last, rules);
  } catch (...) {
    piece.failure = std::current_exception();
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
  // Combined polygons of a simplified tile are joined on the grid they are
  // written on, where polygons that share borders share exact edges.
  bool inGridPlane = false;
  if (first.geometryKind == OutputGeometryType::POLYGON) {
    GeoMultiPolygon &polygons = boost::get<GeoMultiPolygon>(shape);
    if (rules.minPolygonArea > 0 && rules.minPolygonArea > boost::geometry::area(polygons)) return;
    if (rules.combinePolygons && rules.simplifyTolerance > 0.0) {
      polygons = combinedInGridPlane(position, last, bounds_, std::move(polygons));
      inGridPlane = true;
    } else if (rules.combinePolygons) {
      absorbMatchingPolygons(position, last, bounds_, polygons);
    }
  } else if (zoom_ < shared_.config.combine_below) {
    GeoMultiLine &lines = boost::get<GeoMultiLine>(shape);
    absorbMatchingLines(position, last, bounds_, lines);
    shape = chainLineParts(lines);
  }

  vector_tile::Tile_Feature &feature = *layer_.add_features();
  GeometryCommandEncoder encoder(bounds_, feature, rules.simplifyTolerance);
  if (inGridPlane) {
    encoder.encodeGridPlaneMultiPolygon(boost::get<GeoMultiPolygon>(shape));
  } else {
    boost::apply_visitor(encoder, shape);
  }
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
  if (tagsDeferred_) {
    tagsDeferred_->push_back(&object);
    return;
  }
  appendFeatureTags(object, keys_, values_, feature, uint8_t(zoom_));
  if (shared_.config.include_ids) feature.set_id(object.outputId);
}
