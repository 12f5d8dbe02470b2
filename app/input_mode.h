#pragma once
// Whether the run reads PBF files or a mapsplit container, and the bounding
// box its inputs carry.

#include <string>
#include <vector>

#include "app/startup.h"
#include "output/mbtiles.h"

// A single input named .mbtiles, .sqlite or .msf is a mapsplit container.
bool isMapsplitInput(const std::vector<std::string> &inputPaths);

// A stored tile key that no tile index can hold.
struct MapsplitTileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The container's tiles, each checked to be a real tile (zoom at most the
// deepest the index holds, column and row inside the zoom's grid).
std::vector<StoredTileKey> listSourceTiles(MBTiles &container);

// Sets the input mode and replaces the bounding box with the container's
// bounds or the first PBF input's header box. An input that cannot be used
// prints its message and throws RunExit with main's status.
void takeInputBoundingBox(StartupState &state);
