/*
 * Writes tiles and metadata through MBTiles, lets the object go out of scope, and inspects the
 * file with the separate sqlite3 shell, so that what counts is what reached the disk. An output
 * database is opened, filled and committed in that order; rows put without a commit are lost.
 * Other tests read through MBTiles itself, including files made by the shell with a looser schema.
 * The last two cover BoundStatement, which prepares, binds and runs one statement, and
 * splitOnComma.
 */
#include "output/mbtiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <thread>

#include "core/compression.h"
#include "output/bound_statement.h"
#include "tests/support/expect_exception.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

// What the sqlite3 shell prints for a query on a database file.
std::string query(const std::string &path, const std::string &sql) {
  const RunResult r = runProgram("sqlite3", {path, sql}, ".");
  // A failing shell command fails the test with its error text, instead of showing up later as a
  // puzzling empty result.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string bytesOf(const std::vector<char> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Members are initialised in declaration order, so dir has to stay above path, whose initialiser
// uses it. GoogleTest builds a new fixture for each test, which therefore starts with no database
// file.
class MBTilesTest : public testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("out.mbtiles");
};

}  // namespace

TEST_F(MBTilesTest, OutputHasTheSchemaAndApplicationId) {
  {
    MBTiles db;
    db.openOutputDatabase(path);
    db.createTileIndex();
    db.commitTransaction();
  }
  EXPECT_EQ(query(path, "PRAGMA application_id;"), "1297105496\n");
  // SQLite lists the indexes it creates for UNIQUE constraints with a NULL sql column; the filter
  // leaves them out, and tile_index stays because it was created by a statement.
  EXPECT_EQ(query(path, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name;"),
            "CREATE TABLE metadata (name text, value text, UNIQUE (name))\n"
            "CREATE UNIQUE INDEX tile_index on tiles (zoom_level, tile_column, tile_row)\n"
            "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob, "
            "UNIQUE (zoom_level, tile_column, tile_row))\n");
}

// putTile counts rows from the top, while the file counts them from the bottom: row 5000 at zoom
// 14 is stored as 2^14 - 1 - 5000 = 11383. At zoom 0 the single row is 0 either way.
TEST_F(MBTilesTest, TilesAreStoredInTmsRowsAndReplaced) {
  {
    MBTiles db;
    db.openOutputDatabase(path);
    db.putTile(0, 0, 0, "world");
    db.putTile(14, 8000, 5000, "first");
    // Same key as the line above, so it replaces "first". The explicit length keeps the zero byte,
    // at which a plain C string would end.
    db.putTile(14, 8000, 5000, std::string("sec\0nd", 6));
    db.putMetadata("name", "a");
    db.putMetadata("name", "b");
    // The quote and the SQL must come back as plain text, and the tiles table must still be there
    // for the shell queries below.
    db.putMetadata("it's", "quoted'); DROP TABLE tiles; --");
    // fetchTile takes the stored row, not the one given to putTile. Asking for 5000 therefore
    // finds nothing, and the error names that row as it was passed.
    EXPECT_EQ(bytesOf(db.fetchTile(14, 8000, 11383)), std::string("sec\0nd", 6));
    EXPECT_TRUE(
        throwsWithMessage<MissingTileError>([&] { db.fetchTile(14, 8000, 5000); },
                                            "no tile stored at zoom_level 14, tile_column 8000, tile_row 5000"));
    std::vector<StoredTileKey> tiles;
    db.listTiles(tiles);
    ASSERT_EQ(tiles.size(), 2u);
    db.commitTransaction();
  }
  EXPECT_EQ(query(path, "SELECT zoom_level, tile_column, tile_row, length(tile_data) FROM tiles ORDER BY zoom_level;"),
            "0|0|0|5\n14|8000|11383|6\n");
  EXPECT_EQ(query(path, "SELECT name, value FROM metadata ORDER BY name;"),
            "it's|quoted'); DROP TABLE tiles; --\nname|b\n");
}

TEST_F(MBTilesTest, ReopeningForOutputKeepsTheRows) {
  for (const char *value : {"first", "second"}) {
    MBTiles db;
    db.openOutputDatabase(path);
    db.putMetadata(value, value);
    // Put in the first pass only, so the count of 1 at the end shows that opening the file again
    // neither emptied nor rebuilt the table.
    if (std::string(value) == "first") db.putTile(1, 1, 0, "t");
    db.commitTransaction();
  }
  EXPECT_EQ(query(path, "SELECT name FROM metadata ORDER BY name;"), "first\nsecond\n");
  EXPECT_EQ(query(path, "SELECT count(*) FROM tiles;"), "1\n");
}

// The query answers 0 instead of failing, so the tables outlive the lost transaction; just the row
// is gone.
TEST_F(MBTilesTest, WithoutACommitNothingIsKept) {
  {
    MBTiles db;
    db.openOutputDatabase(path);
    db.putTile(3, 1, 1, "lost");
  }
  EXPECT_EQ(query(path, "SELECT count(*) FROM tiles;"), "0\n");
}

// Unlike fetchTile, fetchDecodedTile takes the same rows as putTile: 4, 5 and 6 are found as they
// were put, although zoom 5 stores them as 27, 26 and 25. A missing tile gives false and leaves
// the output string alone. The last two arguments must match how the tile was packed; plain bytes
// announced as compressed raise an error.
TEST_F(MBTilesTest, FetchDecodedTileInflatesAsConfigured) {
  MBTiles db;
  db.openOutputDatabase(path);
  const std::string tile = "vector tile bytes";
  db.putTile(5, 3, 4, compressBuffer(tile, true));
  db.putTile(5, 3, 5, compressBuffer(tile, false));
  db.putTile(5, 3, 6, tile);
  std::string out = "untouched";
  EXPECT_FALSE(db.fetchDecodedTile(out, 5, 3, 7, true, true));
  EXPECT_EQ(out, "untouched");
  ASSERT_TRUE(db.fetchDecodedTile(out, 5, 3, 4, true, true));
  EXPECT_EQ(out, tile);
  ASSERT_TRUE(db.fetchDecodedTile(out, 5, 3, 5, true, false));
  EXPECT_EQ(out, tile);
  ASSERT_TRUE(db.fetchDecodedTile(out, 5, 3, 6, false, false));
  EXPECT_EQ(out, tile);
  EXPECT_THROW(db.fetchDecodedTile(out, 5, 3, 6, true, true), MBTilesError);
}

// The text holds west, south, east, north, but fetchBounds takes both longitudes first and then
// both latitudes. Mixing up the two orders would put 40 into maxLon. A space before a number is
// accepted, and a fifth value is ignored.
TEST_F(MBTilesTest, BoundsAreReadInParameterOrder) {
  MBTiles db;
  db.openOutputDatabase(path);
  db.putMetadata("bounds", "-10.5, 40,5.25,50,99");
  double minLon = 0, maxLon = 0, minLat = 0, maxLat = 0;
  db.fetchBounds(minLon, maxLon, minLat, maxLat);
  EXPECT_EQ(minLon, -10.5);
  EXPECT_EQ(maxLon, 5.25);
  EXPECT_EQ(minLat, 40);
  EXPECT_EQ(maxLat, 50);
}

TEST_F(MBTilesTest, BoundsWithoutFourNumbersAreRefused) {
  MBTiles db;
  db.openOutputDatabase(path);
  double values[4] = {1, 2, 3, 4};
  auto fetch = [&] { db.fetchBounds(values[0], values[1], values[2], values[3]); };
  EXPECT_TRUE(throwsWithMessage<MBTilesBoundsError>(fetch, "no bounds metadata"));
  // A piece must be a number to its last character, so "4x" is refused, and so are nan and an
  // empty piece. "1,2,3," counts as too short, since a trailing comma adds no fourth number.
  for (const std::string text : {"", "1,2,3", "1,2,,4", "1,2,x,4", "1,2,3,4x", "1,nan,3,4", "1,2,3,", ",1,2,3"}) {
    db.putMetadata("bounds", text);
    EXPECT_TRUE(
        throwsWithMessage<MBTilesBoundsError>(fetch, "bounds metadata \"" + text + "\" does not hold four numbers"));
  }
  EXPECT_EQ(values[0], 1);  // a refused row changes nothing
  EXPECT_EQ(values[3], 4);
}

TEST_F(MBTilesTest, InputIsReadOnlyAndMustExist) {
  MBTiles input;
  EXPECT_TRUE(throwsWithMessage<MBTilesError>([&] { input.openInputDatabase(path); }, "unable to open database file"));
  // SQLite's default way of opening creates a missing file; opening for input must not leave one
  // behind.
  EXPECT_FALSE(boost::filesystem::exists(path));

  {
    MBTiles db;
    db.openOutputDatabase(path);
    db.putTile(2, 1, 1, "x");
    db.commitTransaction();
  }
  input.openInputDatabase(path);
  std::vector<StoredTileKey> tiles;
  input.listTiles(tiles);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].zoom, 2);
  // listTiles reports stored rows: row 1 at zoom 2 is 2^2 - 1 - 1 = 2.
  EXPECT_EQ(tiles[0].row, 2);
  EXPECT_TRUE(
      throwsWithMessage<MBTilesError>([&] { input.putMetadata("a", "b"); }, "attempt to write a readonly database"));
  input.commitTransaction();  // nothing to commit: no error
}

// A name that begins with "file:" is a plain file name, not an SQLite URI:
// "file:uri.mbtiles" would otherwise make and read "uri.mbtiles".
TEST_F(MBTilesTest, FileColonNamesArePlainPaths) {
  const boost::filesystem::path before = boost::filesystem::current_path();
  // The name has to be relative to begin with "file:", so the test moves into the temporary
  // directory. The working directory belongs to the whole process and is put back before the
  // expectations run.
  boost::filesystem::current_path(dir.path());
  {
    MBTiles db;
    db.openOutputDatabase("file:uri.mbtiles");
    db.putTile(3, 1, 2, "tile bytes");
    db.commitTransaction();
  }
  MBTiles input;
  input.openInputDatabase("file:uri.mbtiles");
  // Row 2 at zoom 3 is stored as 2^3 - 1 - 2 = 5.
  const std::vector<char> tile = input.fetchTile(3, 1, 5);
  boost::filesystem::current_path(before);
  EXPECT_TRUE(boost::filesystem::exists(dir.file("file:uri.mbtiles")));
  EXPECT_FALSE(boost::filesystem::exists(dir.file("uri.mbtiles")));
  EXPECT_EQ(bytesOf(tile), "tile bytes");
}

TEST_F(MBTilesTest, ForeignContainersReadSafely) {
  // With no UNIQUE constraint, the table can hold two rows for one key, and fetchTile must refuse
  // these rather than pick one. The third row exceeds 32 bits: cut to their low bits, 4294967297
  // and -4294967296 would pass for zoom 1, column 0.
  query(path,
        "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
        "INSERT INTO tiles VALUES (1, 0, 0, NULL), (1, 0, 0, 'dup'), (4294967297, -4294967296, 2, 'big');");
  MBTiles db;
  db.openInputDatabase(path);
  EXPECT_TRUE(throwsWithMessage<MBTilesError>([&] { db.fetchTile(1, 0, 0); }, "not every row extracted"));
  std::vector<StoredTileKey> tiles;
  db.listTiles(tiles);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[2].zoom, INT32_MAX);  // pinned, not cut to its low bits
  EXPECT_EQ(tiles[2].column, INT32_MIN);
  double bounds[4];
  EXPECT_TRUE(throwsWithMessage<MBTilesError>([&] { db.fetchBounds(bounds[0], bounds[1], bounds[2], bounds[3]); },
                                              "no such table: metadata"));
}

TEST_F(MBTilesTest, NullTileDataReadsAsEmpty) {
  query(path,
        "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
        "INSERT INTO tiles VALUES (1, 0, 0, NULL);");
  MBTiles db;
  db.openInputDatabase(path);
  // A row with NULL data is still a stored tile, so the result is empty rather than a
  // MissingTileError.
  EXPECT_TRUE(db.fetchTile(1, 0, 0).empty());
}

TEST_F(MBTilesTest, TileWritersShareTheConnection) {
  constexpr int kThreads = 8, kTilesEach = 200;
  {
    MBTiles db;
    db.openOutputDatabase(path);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&db, t] {
        // Each thread writes its own column, so no tile replaces another and the final count must
        // be 8 * 200 = 1600. Any lost insert would lower it.
        for (int i = 0; i < kTilesEach; ++i) db.putTile(12, t, i, "tile " + std::to_string(i));
      });
    // The commit has to wait for the last writer, and destroying a std::thread that was not joined
    // ends the process.
    for (std::thread &writer : writers) writer.join();
    db.commitTransaction();
  }
  EXPECT_EQ(query(path, "SELECT count(*) FROM tiles;"), std::to_string(kThreads * kTilesEach) + "\n");
}

// The tile insert is prepared once per connection and reused: after a
// failed insert the next one still reports its own outcome, and a database
// opened again writes to the new file, not through the old connection.
TEST_F(MBTilesTest, TheTileInsertIsReadyAgainAfterAFailureAndAReopening) {
  {
    MBTiles db;
    db.openOutputDatabase(path);
    db.putTile(2, 1, 1, "x");
    db.commitTransaction();
  }
  MBTiles db;
  db.openInputDatabase(path);
  // The second attempt must meet the same read-only error, not one left over from the first.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_TRUE(
        throwsWithMessage<MBTilesError>([&] { db.putTile(2, 1, 2, "y"); }, "attempt to write a readonly database"));
  const std::string other = dir.file("other.mbtiles");
  // The same object moves from the read-only file to a new one. The new rows 2 and 3 are stored as
  // 5 and 4, and the old file must keep its single tile.
  db.openOutputDatabase(other);
  db.putTile(3, 2, 2, "z");
  db.putTile(3, 2, 3, "w");
  db.commitTransaction();
  EXPECT_EQ(query(other, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles ORDER BY tile_row;"),
            "3|2|4|w\n3|2|5|z\n");
  EXPECT_EQ(query(path, "SELECT count(*) FROM tiles;"), "1\n");
}

TEST(BoundStatement, AStatementWhoseBindingFailedNeverRuns) {
  TempDir dir;
  MBTiles db;
  const std::string path = dir.file("t.mbtiles");
  db.openOutputDatabase(path);
  db.putMetadata("kept", "1");
  db.commitTransaction();
  // A second connection to the same file; it can see the "kept" row because that was committed
  // first.
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The statement has one placeholder, so the second bindText throws before execute() is reached
  // and the DELETE does not run.
  EXPECT_TRUE(throwsWithMessage<MBTilesError>(
      [&] { BoundStatement(raw, "DELETE FROM metadata WHERE name=?;").bindText("kept").bindText("extra").execute(); },
      "column index out of range"));
  { BoundStatement dropped(raw, "DELETE FROM metadata;"); }  // built and dropped: not run
  // The constructor prepares the statement, so a syntax error surfaces there, before any binding.
  EXPECT_TRUE(
      throwsWithMessage<MBTilesError>([&] { BoundStatement(raw, "SELEKT 1"); }, "near \"SELEKT\": syntax error"));
  sqlite3_close(raw);
  EXPECT_EQ(query(path, "SELECT name FROM metadata;"), "kept\n");
}

// Leading and doubled commas give empty pieces, but a trailing comma gives none: "a," is one
// piece, not two.
TEST(SplitOnComma, PiecesAsGetlineGivesThem) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(splitOnComma(""), Pieces{});
  EXPECT_EQ(splitOnComma("a,b"), (Pieces{"a", "b"}));
  EXPECT_EQ(splitOnComma("a,,b"), (Pieces{"a", "", "b"}));
  EXPECT_EQ(splitOnComma(",a"), (Pieces{"", "a"}));
  EXPECT_EQ(splitOnComma("a,"), (Pieces{"a"}));
}
