#pragma once
// How a script's number becomes a tile value that reads back as the same
// number. A 32-bit float cannot hold every number a script computes
// (123456789 would read back as 123456792, an OSM id would be corrupted), so
// the narrowest field that holds the number exactly is chosen.

#include "vector_tile.pb.h"

// Sets value's float_value when a float holds number exactly (NaN and the
// infinities included, so tiles of such numbers stay as they always were);
// else its sint_value when number is integral within +-2^53 (where every
// integer is a double); else its double_value.
void setExactNumber(vector_tile::Tile_Value &value, double number);
