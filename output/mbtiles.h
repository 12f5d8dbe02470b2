#pragma once
// The MBTiles database: the output of an MBTiles run (written by the tile
// writers, read back when merging) and the container of mapsplit input.
// Every SQL value goes in as a bound parameter.

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "output/mbtiles_error.h"

// A tile's key as the database stores it: the row counts from the south (TMS).
struct StoredTileKey {
  std::int32_t zoom;
  std::int32_t column;
  std::int32_t row;
};

class MBTiles {
 public:
  MBTiles() = default;
  // Closes the connection. A write transaction still open is rolled back:
  // only commitTransaction makes a run's output last.
  virtual ~MBTiles();
  MBTiles(const MBTiles &) = delete;
  MBTiles &operator=(const MBTiles &) = delete;

  // Opens (creating it when missing) the output database, makes its tables
  // and begins the one write transaction of the run.
  void openOutputDatabase(const std::string &path);
  // Opens an existing database read-only; throws MBTilesError when it cannot.
  void openInputDatabase(const std::string &path);

  // Commits the write transaction begun by openOutputDatabase; a failure
  // throws MBTilesError. Does nothing when no transaction is open.
  void commitTransaction();
  // Closes the connection (rolling back a transaction still open), so the
  // file can be renamed with nothing left to write into it.
  void closeDatabase();

  void putMetadata(const std::string &name, const std::string &value);
  // y counts from the north; the stored row is the TMS row.
  void putTile(std::int32_t zoom, std::int32_t x, std::int32_t y, const std::string &bytes);
  // The unique index on the tiles' keys, made once the tiles are written.
  void createTileIndex();

  // The "bounds" row, into out-parameters in this order (the row holds
  // minlon,minlat,maxlon,maxlat). Pieces after the fourth are ignored; a
  // missing row, or one without four numbers, throws MBTilesBoundsError.
  void fetchBounds(double &minLon, double &maxLon, double &minLat, double &maxLat);
  // Appends the key of every stored tile, row as stored. A key that is not
  // stored as an integer throws StoredTileKeyError.
  void listTiles(std::vector<StoredTileKey> &tiles);
  // The stored bytes of a tile (row as stored); a NULL tile_data reads as
  // empty. A key with no row throws MissingTileError naming it.
  std::vector<char> fetchTile(std::int32_t zoom, std::int32_t column, std::int32_t row);
  // The tile stored at (zoom, x, y from the north), inflated as the flags say,
  // into out. False, with out untouched, when there is none.
  bool fetchDecodedTile(std::string &out, std::int32_t zoom, std::int32_t x, std::int32_t y, bool compressed,
                        bool gzip);

 private:
  void open(const std::string &path, int flags);
  void close();
  void run(const char *sql);
  // Makes the tile insert ready for the next tile; when result is not
  // SQLITE_OK, throws MBTilesError with the connection's message.
  void finishTileInsert(int result);

  sqlite3 *db = nullptr;
  // The tile insert, prepared once per connection: the tiles of every
  // writer thread go through one lock, and each holds it only to bind and
  // run the statement, not to compile it again.
  sqlite3_stmt *tileInsert = nullptr;
  bool connected = false;
  // Keeps each statement of the tile-writer threads whole on the shared connection.
  std::mutex mutex;
  bool writeTransactionOpen = false;
};

// Splits a text at every comma: a trailing comma gives no empty last piece,
// an empty text gives no piece.
std::vector<std::string> splitOnComma(const std::string &text);
