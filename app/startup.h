#pragma once
// What main knows once the command line is checked and the configuration is
// loaded: the state every later stage of a run starts from.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/config.h"
#include "core/geometry.h"
#include "core/json.h"
#include "output/mbtiles.h"

struct StartupState {
  RunOptions options;
  // The mapsplit container, opened only in mapsplit mode; it lives for the
  // whole run, since the passes read its tiles one by one.
  MBTiles sourceContainer;
  // Its tiles, range-checked, rows as stored (counted from the south).
  std::vector<StoredTileKey> sourceTiles;
  bool toMbtiles = false;
  bool mapsplitMode = false;
  bool haveBounds = false;
  double west = 0, south = 0, east = 0, north = 0;
  GeoBox cropBox;
  rapidjson::Document document;  // kept alive: the metadata writers read it at the end
  Config config;
};

// Runs the start-up from parsing the command line to the loaded configuration.
// A check that fails prints its message and throws RunExit with main's status.
void runStartup(int argc, const char *const argv[], StartupState &state);
