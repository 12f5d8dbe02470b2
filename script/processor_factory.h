#pragma once
// Makes script hosts for the reading passes: every block task asks for a
// processor of its own, which loads the script and runs init_function when
// made and runs exit_function when the task destroys it.

#include <memory>
#include <string>

#include "script/osm_lua_processing.h"

class ProcessorFactory {
 public:
  ProcessorFactory(ElementStore &elementStore, const Config &config, LayerTable &layerTable,
                   const std::string &scriptPath, ShapeObjectStore &shapeStore, TileBuckets &outputBuckets,
                   AttributeStore &attributeStore)
      : elementStore_(elementStore),
        config_(config),
        layerTable_(layerTable),
        scriptPath_(scriptPath),
        shapeStore_(shapeStore),
        outputBuckets_(outputBuckets),
        attributeStore_(attributeStore) {}

  // A new processor, owned by the caller. Throws ScriptError when the script
  // fails while loading or in init_function (the failure is reported).
  std::unique_ptr<OsmLuaProcessing> makeProcessor() const {
    return std::make_unique<OsmLuaProcessing>(elementStore_, config_, layerTable_, scriptPath_, shapeStore_,
                                              outputBuckets_, attributeStore_);
  }
  std::unique_ptr<OsmLuaProcessing> operator()() const { return makeProcessor(); }

 private:
  ElementStore &elementStore_;
  const Config &config_;
  LayerTable &layerTable_;
  const std::string &scriptPath_;
  ShapeObjectStore &shapeStore_;
  TileBuckets &outputBuckets_;
  AttributeStore &attributeStore_;
};
