#pragma once
// One vector tile layer being filled: the layer message, its key and value
// tables, and the tile's bounds and zoom that every feature is written for.
// The objects of the configured layers of one output group go in run by
// run and share the tables; finishing names the layer and writes the keys
// and values its features added.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "output/feature_tags.h"
#include "output/layer_zoom_rules.h"
#include "store/tile_buckets.h"
#include "vector_tile.pb.h"

class SharedData;
class WorkSharing;

using TileObjectIterator = TileObjectList::const_iterator;

class TileLayerBuilder {
 public:
  // keys and values are the layer's tables so far: those of a stored layer
  // read back, or empty for a new layer. With sharing, the runs of a large
  // layer are built on idle workers too.
  TileLayerBuilder(const SharedData &shared, const TileBounds &bounds, uint32_t zoom, vector_tile::Tile_Layer &layer,
                   TileKeyTable keys, TileValueTable values, const WorkSharing *sharing = nullptr)
      : shared_(shared),
        bounds_(bounds),
        zoom_(zoom),
        layer_(layer),
        keys_(std::move(keys)),
        values_(std::move(values)),
        sharing_(sharing) {}

  // Turns the objects [first, last) of one configured layer into features.
  void addObjects(TileObjectIterator first, TileObjectIterator last, const LayerZoomRules &rules);

  bool empty() const { return layer_.features_size() == 0; }

  // Names the layer, sets its version and extent, and appends the keys and
  // values its new features added.
  void finish(const std::string &name);

  // Hands the tables back to a caller that keeps them between layers.
  void releaseTables(TileKeyTable &keys, TileValueTable &values) {
    keys = std::move(keys_);
    values = std::move(values_);
  }

 private:
  // A piece of a layer's objects that no run of like objects crosses, and
  // what building it gave: its features, each with the object whose
  // attributes it takes, or the failure that ends the tile.
  struct Piece {
    TileObjectIterator first, last;
    vector_tile::Tile_Layer layer;
    std::vector<const OutputObject *> tagsFrom;
    std::exception_ptr failure;
  };

  void addObjectsInOrder(TileObjectIterator first, TileObjectIterator last, const LayerZoomRules &rules);
  void addObjectsSharingWork(TileObjectIterator first, TileObjectIterator last, const LayerZoomRules &rules);
  std::vector<Piece> piecesOf(TileObjectIterator first, TileObjectIterator last) const;
  void buildPiece(Piece &piece, const LayerZoomRules &rules) const;
  void addPoint(const OutputObject &object);
  void addShapeObject(TileObjectIterator &position, TileObjectIterator last, const LayerZoomRules &rules);
  void addClippedShape(TileObjectIterator &position, TileObjectIterator last, const LayerZoomRules &rules);
  void finishFeature(const OutputObject &object, vector_tile::Tile_Feature &feature);

  const SharedData &shared_;
  const TileBounds &bounds_;
  const uint32_t zoom_;
  vector_tile::Tile_Layer &layer_;
  TileKeyTable keys_;
  TileValueTable values_;
  const WorkSharing *sharing_;
  // Set while building a piece: the objects whose attributes the features
  // take, in order, for the layer's tables to be filled in order later.
  std::vector<const OutputObject *> *tagsDeferred_ = nullptr;
};
