#pragma once
// Errors of the MBTiles store.

#include <stdexcept>

// A database operation failed; the text is SQLite's own message.
struct MBTilesError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The database's "bounds" metadata is missing or does not hold four numbers.
struct MBTilesBoundsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A stored tile that does not inflate with the configured compression.
struct StoredTileDecodeError : MBTilesError {
  using MBTilesError::MBTilesError;
};

// A stored tile key (zoom_level, tile_column or tile_row) that is not an
// integer: SQLite would read 12.5 or '12abc' as 12, a tile the container
// does not hold.
struct StoredTileKeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// No tile is stored under the key asked for.
struct MissingTileError : MBTilesError {
  using MBTilesError::MBTilesError;
};
