#pragma once
// What every tile writer shares for a whole run: the configuration, the
// driver's layer table, the output kind and path, and the output database.
// It lives in output/ rather than core/ because it holds the MBTiles writer.

#include <string>

#include "core/config.h"
#include "output/mbtiles.h"

class SharedData {
 public:
  SharedData(Config &config, LayerTable &layerTable) : layerTable(layerTable), config(config) {}
  virtual ~SharedData() = default;
  SharedData(const SharedData &) = delete;
  SharedData &operator=(const SharedData &) = delete;

  LayerTable &layerTable;
  bool toMbtiles = false;
  bool mergeExisting = false;
  // Closed until the driver opens the output database. Mutable: the tile
  // writers share SharedData read-only, and the store serialises itself.
  mutable MBTiles tileDb;
  std::string outputTarget;
  Config &config;
};
