/*
 * Keeps tiles and metadata in one SQLite connection, which the tile writers share under a mutex.
 * An output run goes through openOutputDatabase, which makes the tables and begins a transaction,
 * then putMetadata and putTile, and finally commitTransaction; closing without the commit loses
 * the rows written since BEGIN. The tile insert is prepared once and reused, while the other
 * statements are short-lived BoundStatement objects whose rows go to small reader callbacks.
 * Callers of putTile and fetchDecodedTile count y from the north and tmsRow turns it round,
 * whereas listTiles and fetchTile use the row as stored.
 */
#include "output/mbtiles.h"

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "output/bound_statement.h"

namespace {

// The published MBTiles application id: the ASCII letters MPBX.
constexpr const char *kSetApplicationId = "PRAGMA application_id = 0x4d504258;";
constexpr const char *kCreateMetadata = "CREATE TABLE IF NOT EXISTS metadata (name text, value text, UNIQUE (name));";
constexpr const char *kCreateTiles =
    "CREATE TABLE IF NOT EXISTS tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob, "
    "UNIQUE (zoom_level, tile_column, tile_row));";
// REPLACE relies on the UNIQUE constraints of the two tables: a second write under the same name
// or tile key takes the place of the first instead of failing.
constexpr const char *kPutMetadata = "REPLACE INTO metadata (name,value) VALUES (?,?);";
constexpr const char *kPutTile = "REPLACE INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?,?,?,?);";
constexpr const char *kCreateTileIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS tile_index on tiles (zoom_level, tile_column, tile_row);";
constexpr const char *kSelectBounds = "SELECT value FROM metadata WHERE name='bounds'";
constexpr const char *kListTiles = "SELECT zoom_level,tile_column,tile_row FROM tiles";
constexpr const char *kSelectTile = "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?";
constexpr const char *kCountTile = "SELECT COUNT(*) FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?";

using RowReader = BoundStatement::RowReader;

// The readers made here and below keep a reference to out, so out must live until the statement
// has run.
RowReader readIntColumn(std::int32_t &out) {
  return [&out](sqlite3_stmt *row) { out = sqlite3_column_int(row, 0); };
}

RowReader readTextColumn(std::string &out) {
  return [&out](sqlite3_stmt *row) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, 0));
    // SQLite gives a null pointer for a NULL value, and a std::string may not be assigned from
    // one.
    out = text ? text : "";
  };
}

RowReader readBlobColumn(std::vector<char> &out) {
  return [&out](sqlite3_stmt *row) {
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(row, 0));
    const int size = sqlite3_column_bytes(row, 0);
    // The pointer is null for a NULL value and also for a blob of no bytes; both leave out empty.
    out.assign(bytes, bytes + (bytes ? size : 0));
  };
}

// A value beyond 32 bits is pinned to the nearest 32-bit limit rather than
// cut to its low bits, so a range check on it still fails.
std::int32_t readPinnedInt(sqlite3_stmt *row, int column) {
  // Read as 64 bits first: 4294967301 (2^32 + 5) would come out of a 32-bit read as 5, a plausible
  // key, but here becomes INT_MAX.
  const sqlite3_int64 value = sqlite3_column_int64(row, column);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

// A key column holds an integer, or the row names no tile.
void requireIntegerKey(sqlite3_stmt *row, int column) {
  // The type is asked before any value is read, because reading a column as text may convert it
  // and the type is then no longer reliable.
  if (sqlite3_column_type(row, column) == SQLITE_INTEGER) return;
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
  throw StoredTileKeyError(std::string("tile key ") + sqlite3_column_name(row, column) + " \"" +
                           (text ? text : "NULL") + "\" is not an integer");
}

RowReader readTileKeyColumns(std::vector<StoredTileKey> &out) {
  return [&out](sqlite3_stmt *row) {
    // All three columns are checked before the key is appended, so a bad row adds nothing; keys of
    // rows before it stay in out.
    for (int column = 0; column < 3; ++column) requireIntegerKey(row, column);
    out.push_back({readPinnedInt(row, 0), readPinnedInt(row, 1), readPinnedInt(row, 2)});
  };
}

// Flips a row between counting from the north and from the south: at zoom 3, y = 2 gives 8 - 1 - 2
// = 5, and 5 gives 2 again. Working in double keeps 2^31 at zoom 31 from overflowing before the 1
// is taken off.
std::int32_t tmsRow(std::int32_t zoom, std::int32_t y) {
  return static_cast<std::int32_t>(std::ldexp(1.0, zoom) - 1 - y);
}

// A piece of the bounds text as a number: surrounding blanks allowed,
// nothing else.
bool parseBoundsPiece(const std::string &piece, double &value) {
  const char *start = piece.c_str();
  char *end = nullptr;
  value = std::strtod(start, &end);
  // No progress means there was no number, as in an empty piece. The finite test refuses "nan",
  // "inf" and values too large for a double, such as 1e999.
  if (end == start || !std::isfinite(value)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

std::string decodeTile(const std::vector<char> &bytes, bool compressed, bool gzip) {
  if (!compressed) return std::string(bytes.begin(), bytes.end());
  namespace io = boost::iostreams;
  io::filtering_istream in;
  if (gzip)
    in.push(io::gzip_decompressor());
  else
    in.push(io::zlib_decompressor());
  // The source goes in last because it completes the chain. It reads the bytes in place, so they
  // must outlive the stream.
  in.push(io::array_source(bytes.data(), bytes.size()));
  std::ostringstream out;
  io::copy(in, out);
  return out.str();
}

}  // namespace

// Empty pieces between commas are kept: "1,2,,4" gives four pieces, and the empty third one then
// makes fetchBounds refuse the text.
std::vector<std::string> splitOnComma(const std::string &text) {
  std::vector<std::string> pieces;
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, ',')) pieces.push_back(piece);
  return pieces;
}

MBTiles::~MBTiles() { close(); }

// The statement is finalized first, since sqlite3_close_v2 keeps a connection alive while it still
// has statements. No lock is taken here: closeDatabase already holds the mutex, which is not
// recursive.
void MBTiles::close() {
  sqlite3_finalize(tileInsert);  // a null statement is a no-op
  tileInsert = nullptr;
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

namespace {

// SQLite (built with URI file names on, as Debian's is) reads a name that
// begins with "file:" as a URI, which may name another file than the one
// the rest of the program checks, deletes or reports. Such a name is always
// relative, so a leading "./" makes SQLite take it as the plain path it is.
std::string plainFileName(const std::string &path) { return path.compare(0, 5, "file:") == 0 ? "./" + path : path; }

}  // namespace

void MBTiles::open(const std::string &path, int flags) {
  close();
  writeTransactionOpen = false;
  // Serialized mode: the tile writers share this one connection.
  const int result = sqlite3_open_v2(plainFileName(path).c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  connected = result == SQLITE_OK;
  if (!connected) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is copied first because it belongs to that handle.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close_v2(db);
    db = nullptr;
    throw MBTilesError(message);
  }
}

void MBTiles::run(const char *sql) { BoundStatement(db, sql).execute(); }

void MBTiles::openOutputDatabase(const std::string &path) {
  open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // This has to come before BEGIN, as SQLite refuses to change the setting inside a transaction.
  // With it off, SQLite does not wait for the disk, so a power cut can damage the file.
  run("PRAGMA synchronous = OFF;");
  try {
    run(kSetApplicationId);
  } catch (const std::runtime_error &e) {
    std::cout << "Couldn't write SQLite application_id (not fatal): " << e.what() << std::endl;
  }
  // The tables are made before BEGIN and so remain in the file even when the run's transaction is
  // rolled back.
  run(kCreateMetadata);
  run(kCreateTiles);
  run("BEGIN;");
  writeTransactionOpen = true;
}

void MBTiles::openInputDatabase(const std::string &path) { open(path, SQLITE_OPEN_READONLY); }

void MBTiles::commitTransaction() {
  if (!connected || !writeTransactionOpen) return;
  run("COMMIT;");
  // Reached only when COMMIT succeeded, since run throws otherwise; after a failure the
  // transaction still counts as open.
  writeTransactionOpen = false;
}

void MBTiles::closeDatabase() {
  std::lock_guard<std::mutex> lock(mutex);
  close();
  connected = false;
  writeTransactionOpen = false;
}

void MBTiles::putMetadata(const std::string &name, const std::string &value) {
  std::lock_guard<std::mutex> lock(mutex);
  BoundStatement(db, kPutMetadata).bindText(name).bindText(value).execute();
}

void MBTiles::putTile(std::int32_t zoom, std::int32_t x, std::int32_t y, const std::string &bytes) {
  const std::int32_t row = tmsRow(zoom, y);
  // SQLite takes the blob length as an int, so a larger size must be refused before the cast
  // further down.
  if (bytes.size() > INT_MAX) throw MBTilesError("blob parameter too long");
  std::lock_guard<std::mutex> lock(mutex);
  if (!db) throw MBTilesError("the database is not open");
  // Prepared by the first tile after an open and kept until close. On failure the pointer is reset
  // to null, so the next tile tries again.
  if (!tileInsert && sqlite3_prepare_v2(db, kPutTile, -1, &tileInsert, nullptr) != SQLITE_OK) {
    sqlite3_finalize(tileInsert);
    tileInsert = nullptr;
    throw MBTilesError(sqlite3_errmsg(db));
  }
  // The bytes outlive the step, so SQLite reads them where they are.
  int result = sqlite3_bind_int(tileInsert, 1, zoom);
  if (result == SQLITE_OK) result = sqlite3_bind_int(tileInsert, 2, x);
  if (result == SQLITE_OK) result = sqlite3_bind_int(tileInsert, 3, row);
  if (result == SQLITE_OK)
    result = sqlite3_bind_blob(tileInsert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  // An insert returns no rows, so anything but SQLITE_DONE is a failure. The code set here only
  // marks that; the message comes from the connection.
  if (result == SQLITE_OK && sqlite3_step(tileInsert) != SQLITE_DONE) result = SQLITE_ERROR;
  finishTileInsert(result);
}

void MBTiles::finishTileInsert(int result) {
  // The message is copied before the reset and the clearing, which could replace it. Both run
  // after a failure too: a statement must be reset before it is bound again, and clearing drops
  // the pointer to the caller's bytes, which were bound without a copy.
  const std::string message = result == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db));
  sqlite3_reset(tileInsert);
  sqlite3_clear_bindings(tileInsert);
  if (result != SQLITE_OK) throw MBTilesError(message);
}

void MBTiles::createTileIndex() { run(kCreateTileIndex); }

void MBTiles::fetchBounds(double &minLon, double &maxLon, double &minLat, double &maxLat) {
  std::string text;
  bool found = false;
  BoundStatement(db, kSelectBounds).extractOneRow([&](sqlite3_stmt *row) {
    readTextColumn(text)(row);
    found = true;
  });
  if (!found) throw MBTilesBoundsError("no bounds metadata");
  const std::vector<std::string> pieces = splitOnComma(text);
  double values[4];
  // All four pieces are parsed into values before any out-parameter is set, so the caller's
  // variables are untouched when this throws.
  for (std::size_t i = 0; i < 4; ++i)
    if (i >= pieces.size() || !parseBoundsPiece(pieces[i], values[i]))
      throw MBTilesBoundsError("bounds metadata \"" + text + "\" does not hold four numbers");
  // The row's order differs from the parameters': "-1,50,2,52" gives minLon -1, minLat 50, maxLon
  // 2 and maxLat 52.
  minLon = values[0];
  minLat = values[1];
  maxLon = values[2];
  maxLat = values[3];
}

void MBTiles::listTiles(std::vector<StoredTileKey> &tiles) {
  BoundStatement(db, kListTiles).extractRows(readTileKeyColumns(tiles));
}

std::vector<char> MBTiles::fetchTile(std::int32_t zoom, std::int32_t column, std::int32_t row) {
  std::vector<char> bytes;
  // Tells a missing row from a stored tile without bytes, as both leave the vector empty.
  bool found = false;
  const RowReader readBlob = readBlobColumn(bytes);
  BoundStatement(db, kSelectTile).bindInt(zoom).bindInt(column).bindInt(row).extractOneRow([&](sqlite3_stmt *stored) {
    readBlob(stored);
    found = true;
  });
  if (!found)
    throw MissingTileError("no tile stored at zoom_level " + std::to_string(zoom) + ", tile_column " +
                           std::to_string(column) + ", tile_row " + std::to_string(row));
  return bytes;
}

bool MBTiles::fetchDecodedTile(std::string &out, std::int32_t zoom, std::int32_t x, std::int32_t y, bool compressed,
                               bool gzip) {
  const std::int32_t row = tmsRow(zoom, y);
  std::int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    BoundStatement(db, kCountTile).bindInt(zoom).bindInt(x).bindInt(row).extractOneRow(readIntColumn(count));
  }
  // Counting first lets a tile whose data is NULL or empty pass as present, which the bytes alone
  // could not show.
  if (count == 0) return false;
  std::vector<char> bytes;
  {
    std::lock_guard<std::mutex> lock(mutex);
    BoundStatement(db, kSelectTile).bindInt(zoom).bindInt(x).bindInt(row).extractOneRow(readBlobColumn(bytes));
  }
  // Inflating happens after the lock is released, so other threads can use the connection
  // meanwhile. If it throws, out keeps its old value.
  try {
    out = decodeTile(bytes, compressed, gzip);
  } catch (const std::exception &e) {
    throw StoredTileDecodeError("stored tile " + std::to_string(zoom) + "/" + std::to_string(x) + "/" +
                                std::to_string(y) + " does not inflate: " + e.what());
  }
  return true;
}
