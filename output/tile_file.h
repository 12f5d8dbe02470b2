#pragma once
// Writing one tile of a directory output: OUTPUT/z/x/y.pbf.

#include <cstdint>
#include <string>

#include "core/coordinates.h"

// Writes the bytes, making the zoom and column directories as needed (one
// made meanwhile by another worker is fine). On failure prints
// "Couldn't write to FILE", removes the partial file and returns false.
bool writeTileFile(const std::string &outputTarget, uint32_t zoom, TileXY tile, const std::string &bytes);
