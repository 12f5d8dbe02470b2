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
