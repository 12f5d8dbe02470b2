// Which tiles a pass writes and how they are batched.
#include "app/tile_output.h"

#include <gtest/gtest.h>

#include "store/tile_buckets.h"

namespace {

OutputObjectHandle pointObject() {
  return OutputObjectHandle(new OutputObject(OutputGeometryType::POINT, 0, 1, nullptr, nullptr));
}

std::vector<std::string> names(const std::vector<TileTask> &tasks) {
  std::vector<std::string> out;
  for (const TileTask &task : tasks)
    out.push_back(std::to_string(task.zoom) + "/" + std::to_string(task.tile.x) + "/" + std::to_string(task.tile.y));
  return out;
}

}  // namespace

TEST(TileOutput, BatchSizeIsSetByTheZoomOfTheBatchesFirstTile) {
  const std::pair<uint32_t, std::size_t> cases[] = {{0, 1}, {10, 1}, {11, 10}, {12, 32}, {13, 64}, {14, 64}, {16, 64}};
  for (const auto &[zoom, size] : cases) EXPECT_EQ(tileBatchSize(zoom), size) << "zoom " << zoom;
}

// Values follow from the rule: at most the zoom's batch, on several workers
// at most a quarter of each worker's share of the tiles left, at least one
// tile; one worker takes the zoom's batches to the end.
TEST(TileOutput, BatchesShrinkTowardsTheEndOfThePassToSpreadOverEveryWorker) {
  struct Case {
    uint32_t zoom;
    std::size_t tilesLeft;
    unsigned workers;
    std::size_t size;
  };
  const Case cases[] = {{14, 100000, 8, 64}, {14, 2048, 8, 64},   {14, 1600, 8, 50}, {14, 31, 8, 1},
                        {14, 1, 8, 1},       {12, 100000, 1, 32}, {12, 200, 1, 32},  {12, 20, 1, 20},
                        {5, 100000, 8, 1},   {13, 5000, 0, 64}};
  for (const Case &c : cases)
    EXPECT_EQ(tileBatchSize(c.zoom, c.tilesLeft, c.workers), c.size)
        << "zoom " << c.zoom << ", " << c.tilesLeft << " left, " << c.workers << " workers";
}

TEST(TileOutput, TheSourceTileAndTheTilesWithinItPass) {
  const SourceTile source{12, 2047, 2095};
  EXPECT_TRUE(insideSourceTile({12, TileXY(2047, 2095)}, source));
  EXPECT_TRUE(insideSourceTile({14, TileXY(8188, 8380)}, source));  // 2047 × 4, 2095 × 4
  EXPECT_TRUE(insideSourceTile({14, TileXY(8191, 8383)}, source));
  EXPECT_FALSE(insideSourceTile({14, TileXY(8192, 8380)}, source));
  EXPECT_FALSE(insideSourceTile({14, TileXY(8188, 8379)}, source));
  EXPECT_FALSE(insideSourceTile({11, TileXY(1023, 1047)}, source));  // its parent: above the source zoom
  EXPECT_FALSE(insideSourceTile({12, TileXY(2046, 2095)}, source));
}

// Tile z1 (0, 0) spans longitudes -180..0 and latp 0..180.
TEST(TileOutput, ABoxThatOnlyTouchesATileEdgeDoesNotMeetIt) {
  const TileTask tile{1, TileXY(0, 0)};
  EXPECT_FALSE(meetsCropBox(tile, GeoBox(GeoPoint(0, 10), GeoPoint(10, 20))));       // east edge
  EXPECT_FALSE(meetsCropBox(tile, GeoBox(GeoPoint(-50, -20), GeoPoint(-40, 0))));    // south edge
  EXPECT_FALSE(meetsCropBox(tile, GeoBox(GeoPoint(-190, 10), GeoPoint(-180, 20))));  // west edge
  EXPECT_TRUE(meetsCropBox(tile, GeoBox(GeoPoint(-0.1, 10), GeoPoint(10, 20))));
  EXPECT_TRUE(meetsCropBox(tile, GeoBox(GeoPoint(-50, -20), GeoPoint(-40, 0.1))));
  EXPECT_TRUE(meetsCropBox(tile, GeoBox(GeoPoint(-100, 50), GeoPoint(-90, 60))));   // inside
  EXPECT_TRUE(meetsCropBox(tile, GeoBox(GeoPoint(-200, -10), GeoPoint(10, 190))));  // around
}

TEST(TileOutput, TasksGoByZoomThenTileKey) {
  TileBuckets buckets(3);
  // Inserted out of order; tiles (5, 1) and (4, 6) at the base zoom 3.
  buckets.insert(TileXY(5, 1), pointObject());
  buckets.insert(TileXY(4, 6), pointObject());
  const TileSources sources{&buckets};
  TileSelection selection;
  selection.minzoom = 1;
  selection.maxzoom = 3;
  EXPECT_EQ(names(listTileTasks(sources, selection)),
            (std::vector<std::string>{"1/1/0", "1/1/1", "2/2/0", "2/2/3", "3/4/6", "3/5/1"}));

  selection.minzoom = 3;
  selection.maxzoom = 2;  // above: nothing at all
  EXPECT_TRUE(listTileTasks(sources, selection).empty());

  selection.minzoom = 0;
  selection.maxzoom = 3;
  selection.sourceTile = SourceTile{2, 2, 3};
  EXPECT_EQ(names(listTileTasks(sources, selection)), (std::vector<std::string>{"2/2/3", "3/4/6"}));

  selection.sourceTile.reset();
  // Longitudes 10..80, latp 100..170: within the tiles of (5, 1), not of (4, 6).
  selection.cropBox = GeoBox(GeoPoint(10, 100), GeoPoint(80, 170));
  EXPECT_EQ(names(listTileTasks(sources, selection)), (std::vector<std::string>{"0/0/0", "1/1/0", "2/2/0", "3/5/1"}));
}

// The single-tile zooms keep their place at the start; the batches of the
// other zooms (10 tiles at zoom 11, 32 at 12, 64 from 13) follow by how far
// through its zoom each starts, shallower first where they tie, each zoom's
// tiles still in order.
TEST(TileOutput, BatchedZoomsAreInterleavedInProportion) {
  std::vector<TileTask> tasks;
  const auto addZoom = [&](uint32_t zoom, uint16_t count) {
    for (uint16_t x = 0; x < count; ++x) tasks.push_back(TileTask{zoom, TileXY(x, 0)});
  };
  addZoom(10, 2);
  addZoom(11, 20);   // 2 batches, starting at 0 and 1/2
  addZoom(13, 256);  // 4 batches, at 0, 1/4, 1/2, 3/4
  const std::vector<TileTask> ordered = interleaveBatchedZooms(tasks);
  ASSERT_EQ(ordered.size(), tasks.size());
  std::vector<std::string> batchStarts;
  for (std::size_t i = 0; i < ordered.size(); ++i)
    if (i < 2 || (ordered[i].zoom == 11 && ordered[i].tile.x % 10 == 0) ||
        (ordered[i].zoom == 13 && ordered[i].tile.x % 64 == 0))
      batchStarts.push_back(names({ordered[i]}).front() + "@" + std::to_string(i));
  EXPECT_EQ(batchStarts, (std::vector<std::string>{"10/0/0@0", "10/1/0@1", "11/0/0@2", "13/0/0@12", "13/64/0@76",
                                                   "11/10/0@140", "13/128/0@150", "13/192/0@214"}));
  EXPECT_TRUE(interleaveBatchedZooms({}).empty());
}
