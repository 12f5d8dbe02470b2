#include "store/tile_buckets.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/invariant.h"
#include "store/store_error.h"
#include "store/tile_enumeration.h"
#include "tests/support/expect_exception.h"

namespace {

OutputObjectHandle objectOf(uint64_t id, uint8_t minimumZoom = 0, uint8_t layer = 0, int8_t zOrder = 0,
                            std::shared_ptr<AttributeBundle> attributes = nullptr) {
  OutputObjectHandle object(new OutputObject(OutputGeometryType::LINESTRING, layer, id, nullptr, attributes));
  object->minimumZoom = minimumZoom;
  object->z_order = zOrder;
  return object;
}

std::vector<uint64_t> idsOf(const TileObjectList &objects) {
  std::vector<uint64_t> ids;
  for (const auto &object : objects) ids.push_back(object->outputId);
  return ids;
}

std::vector<uint64_t> objectsAt(const TileBuckets &buckets, TileXY tile, unsigned zoom) {
  TileObjectList objects;
  buckets.collectObjectsForTile(tile, zoom, objects);
  return idsOf(objects);
}

// The listing as defined: probe every covered base tile, column by column.
std::vector<uint64_t> probedObjectsAt(const TileBuckets &buckets, TileXY tile, unsigned zoom) {
  std::vector<uint64_t> ids;
  const uint32_t s = 1u << (buckets.baseZoom() - zoom);
  for (uint32_t i = tile.x * s; i < (tile.x + 1) * s; ++i)
    for (uint32_t j = tile.y * s; j < (tile.y + 1) * s; ++j) {
      const auto found = buckets.tileLists().find(TileXY(uint16_t(i), uint16_t(j)));
      if (found == buckets.tileLists().end()) continue;
      for (const auto &object : found->second)
        if (object->minimumZoom <= zoom) ids.push_back(object->outputId);
    }
  return ids;
}

}  // namespace

TEST(TileBuckets, MinimumZoomDecidesBelowTheBaseZoomOnly) {
  TileBuckets buckets(14);
  buckets.insert(TileXY(100, 200), objectOf(1, 12));
  buckets.insert(TileXY(100, 200), objectOf(2, 16));  // listed at the base zoom whatever its minimum zoom
  EXPECT_EQ(objectsAt(buckets, TileXY(100, 200), 14), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(objectsAt(buckets, TileXY(25, 50), 12), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(objectsAt(buckets, TileXY(12, 25), 11).empty());
  EXPECT_TRUE(objectsAt(buckets, TileXY(101, 200), 14).empty());
}

TEST(TileBuckets, BaseZoom16CornersAreReachedFromEveryZoom) {
  TileBuckets buckets(16);
  buckets.insert(TileXY(0, 0), objectOf(1));
  buckets.insert(TileXY(65534, 65535), objectOf(2));
  buckets.insert(TileXY(65535, 65534), objectOf(3));
  buckets.insert(TileXY(65535, 65535), objectOf(4));
  EXPECT_EQ(objectsAt(buckets, TileXY(0, 0), 0), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(objectsAt(buckets, TileXY(32767, 32767), 15), (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_THROW(TileBuckets(17), StoreError);
}

TEST(TileBuckets, RangeScanListsExactlyWhatProbingEveryBaseTileLists) {
  TileBuckets buckets(8);
  std::mt19937 random(7);
  for (uint64_t id = 0; id < 3000; ++id) {
    // Clustered and scattered tiles, some lists with several objects.
    const uint16_t x = uint16_t(id % 3 == 0 ? 100 + random() % 8 : random() % 256);
    const uint16_t y = uint16_t(id % 3 == 0 ? 50 + random() % 8 : random() % 256);
    buckets.insert(TileXY(x, y), objectOf(id, uint8_t(random() % 9)));
  }
  for (unsigned zoom = 0; zoom < 8; ++zoom) {
    const uint32_t tiles = 1u << zoom;
    for (uint32_t x = 0; x < tiles; ++x)
      for (uint32_t y = 0; y < tiles; ++y) {
        const TileXY tile{uint16_t(x), uint16_t(y)};
        ASSERT_EQ(objectsAt(buckets, tile, zoom), probedObjectsAt(buckets, tile, zoom))
            << "zoom " << zoom << " tile " << x << "," << y;
      }
  }
}

TEST(TileBuckets, KeysAtLowerZoomsAreScaledAndMerged) {
  TileBuckets osm(14), shapes(14);
  osm.insert(TileXY(100, 100), objectOf(1));
  osm.insert(TileXY(101, 110), objectOf(2));
  shapes.insertUnlocked(TileXY(200, 7), objectOf(3));
  EXPECT_EQ(collectTileKeys({&osm, &shapes}, 10), (std::set<TileXY>{TileXY(6, 6), TileXY(12, 0)}));
  EXPECT_EQ(collectTileKeys({&osm, &shapes}, 14).size(), 3u);
  osm.clear();
  EXPECT_EQ(collectTileKeys({&osm}, 14).size(), 0u);
  EXPECT_EQ(osm.baseZoom(), 14u);
}

TEST(TileBuckets, OneWalkListsEveryZoomAsListingZoomByZoomDoes) {
  TileBuckets osm(14), shapes(14);
  osm.insert(TileXY(100, 100), objectOf(1));
  osm.insert(TileXY(101, 110), objectOf(2));
  shapes.insertUnlocked(TileXY(200, 7), objectOf(3));
  shapes.insertUnlocked(TileXY(101, 110), objectOf(4));  // a tile both indexes hold
  const auto byZoom = collectTileKeysByZoom({&osm, &shapes}, 10, 15);
  ASSERT_EQ(byZoom.size(), 6u);
  EXPECT_EQ(byZoom[0], (std::vector<TileXY>{TileXY(6, 6), TileXY(12, 0)}));
  EXPECT_EQ(byZoom[4], (std::vector<TileXY>{TileXY(100, 100), TileXY(101, 110), TileXY(200, 7)}));
  EXPECT_TRUE(byZoom[5].empty());  // above the base zoom

  // Scattered tiles over many columns, whose scaled rows restart column by
  // column, in two indexes.
  TileBuckets many(12), more(12);
  std::mt19937 random(11);
  for (uint64_t id = 0; id < 4000; ++id) {
    TileBuckets &target = id % 4 == 0 ? more : many;
    target.insertUnlocked(TileXY(uint16_t(random() % 4096), uint16_t(random() % 4096)), objectOf(id));
  }
  const auto all = collectTileKeysByZoom({&many, &more}, 0, 12);
  ASSERT_EQ(all.size(), 13u);
  for (unsigned zoom = 0; zoom <= 12; ++zoom) {
    const std::set<TileXY> expected = collectTileKeys({&many, &more}, zoom);
    EXPECT_EQ(all[zoom], std::vector<TileXY>(expected.begin(), expected.end())) << "zoom " << zoom;
  }
  EXPECT_TRUE(collectTileKeysByZoom({&many}, 5, 4).empty());
}

// Each zoom's keys go into its own list, so a caller that sized the lists
// for another range would have keys written past their end.
TEST(TileBuckets, OneWalkNeedsOneListPerZoom) {
  const ThrowOnBrokenInvariant throwing;
  TileBuckets index(14);
  index.insert(TileXY(100, 100), objectOf(1));
  std::vector<std::vector<TileXY>> tooFew(2);
  EXPECT_TRUE(
      throwsWithMessage<InvariantViolation>([&] { index.appendKeysAtZooms(10, 14, tooFew); },
                                            "keys by zoom hold one list for each zoom from minzoom to maxzoom"));
}

TEST(GatherTileObjects, SortedByLayerZOrderAndWithoutDuplicates) {
  TileBuckets osm(14), shapes(14);
  const TileXY tile(10, 10);
  const auto line = objectOf(5, 0, 1, 0);
  for (int i = 0; i < 3; ++i) osm.insert(tile, line);  // placed three times
  osm.insert(TileXY(11, 10), line);                    // and in a neighbour
  osm.insert(tile, objectOf(9, 0, 1, 3));
  osm.insert(tile, objectOf(8, 0, 1, -5));
  osm.insert(tile, objectOf(7, 0, 0, 100));
  shapes.insertUnlocked(tile, objectOf(5, 0, 1, 0));  // a distinct object equal in all five fields
  EXPECT_EQ(idsOf(gatherTileObjects({&osm, &shapes}, tile, 14)), (std::vector<uint64_t>{7, 8, 5, 9}));
  // The zoom-13 parent holds both base tiles: the line is still listed once.
  EXPECT_EQ(idsOf(gatherTileObjects({&osm, &shapes}, TileXY(5, 5), 13)), (std::vector<uint64_t>{7, 8, 5, 9}));
}

std::shared_ptr<AttributeBundle> classBundle(const std::string &value) {
  auto bundle = std::make_shared<AttributeBundle>();
  kv_with_minzoom entry;
  entry.key = "class";
  entry.value.set_string_value(value);
  bundle->insert(entry);
  return bundle;
}

// Attribute sets come in the order of their contents (no set first), so a
// tile's order cannot depend on where the sets were allocated; both
// allocation orders give the same list.
TEST(GatherTileObjects, AttributeSetsComeInTheOrderOfTheirContents) {
  for (const bool primaryFirst : {true, false}) {
    std::shared_ptr<AttributeBundle> primary, minor;
    if (primaryFirst) primary = classBundle("primary");
    minor = classBundle("minor");
    if (!primaryFirst) primary = classBundle("primary");
    TileBuckets osm(14);
    const TileXY tile(2, 2);
    osm.insert(tile, objectOf(1, 0, 0, 0, primary));
    osm.insert(tile, objectOf(2, 0, 0, 0, minor));
    osm.insert(tile, objectOf(3, 0, 0, 0, nullptr));
    osm.insert(tile, objectOf(4, 0, 0, 0, primary));
    osm.insert(tile, objectOf(5, 0, 0, 0, minor));
    EXPECT_EQ(idsOf(gatherTileObjects({&osm}, tile, 14)), (std::vector<uint64_t>{3, 2, 5, 1, 4}));
  }
}

// Of two distinct objects equal in the five fields the one listed first is
// kept: the OSM index's before the shape store's, within an index the
// earlier placement.
TEST(GatherTileObjects, OfEqualObjectsTheFirstListedIsKept) {
  TileBuckets osm(14), shapes(14);
  const TileXY tile(3, 3);
  const auto early = objectOf(5), late = objectOf(5), shape = objectOf(5);
  for (int i = 0; i < 20; ++i) osm.insert(tile, objectOf(100 + uint64_t(i)));  // for the sort to move things about
  osm.insert(tile, early);
  osm.insert(tile, late);
  shapes.insertUnlocked(tile, shape);
  const auto objects = gatherTileObjects({&shapes, &osm}, tile, 14);
  EXPECT_EQ(objects.front(), shape);
  const auto osmFirst = gatherTileObjects({&osm, &shapes}, tile, 14);
  EXPECT_EQ(osmFirst.front(), early);
  EXPECT_EQ(osmFirst.size(), 21u);
}

TEST(TileBuckets, KeptUntilExitTheIndexIsEmptyAndItsObjectsStay) {
  TileBuckets buckets(14);
  std::vector<OutputObjectHandle> kept;
  for (uint16_t x = 0; x < 100; ++x) {
    kept.push_back(objectOf(x));
    for (uint16_t y = 0; y < 3; ++y) buckets.insert(TileXY(x, y), kept.back());
  }
  buckets.keepUntilExit();
  EXPECT_TRUE(buckets.tileLists().empty());
  EXPECT_TRUE(gatherTileObjects({&buckets}, TileXY(5, 1), 14).empty());
  // Three handles for the three tiles of each object are still held.
  for (const auto &object : kept) EXPECT_EQ(object->refCount.load(), 4u) << object->outputId;
  buckets.keepUntilExit();  // an empty index
  EXPECT_TRUE(buckets.tileLists().empty());
}

TEST(GatherTileObjects, ObjectsWithOneBundleAreAdjacent) {
  TileBuckets osm(14);
  const auto a = std::make_shared<AttributeBundle>(), b = std::make_shared<AttributeBundle>();
  const TileXY tile(1, 1);
  osm.insert(tile, objectOf(1, 0, 0, 0, a));
  osm.insert(tile, objectOf(2, 0, 0, 0, b));
  osm.insert(tile, objectOf(3, 0, 0, 0, a));
  const auto objects = gatherTileObjects({&osm}, tile, 14);
  ASSERT_EQ(objects.size(), 3u);
  int changes = 0;
  for (std::size_t i = 1; i < objects.size(); ++i) changes += objects[i]->attributeSet != objects[i - 1]->attributeSet;
  EXPECT_EQ(changes, 1);
}

// Threads insert at once into shared tiles; every object is listed once,
// each thread's objects in the order it inserted them, and an insertion
// without the lock after them still comes last.
TEST(TileBuckets, ConcurrentInsertionsAreAllListedInEachThreadsOrder) {
  TileBuckets buckets(14);
  constexpr uint64_t kThreads = 8, kObjects = 2000;
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kObjects; ++i) {
        const OutputObjectHandle object = objectOf(t * kObjects + i);
        // Two tiles of one shard block and one far away, as one object.
        const std::vector<TileBuckets::TilePlacement> placements{{TileXY(uint16_t(i % 8), 0), object.get()},
                                                                 {TileXY(uint16_t(i % 8), 1), object.get()},
                                                                 {TileXY(9000, uint16_t(i % 3)), object.get()}};
        buckets.insertAll(placements);
      }
    });
  for (auto &thread : threads) thread.join();
  buckets.insertUnlocked(TileXY(9000, 0), objectOf(99999));
  std::size_t listed = 0;
  for (const auto &[tile, list] : buckets.tileLists()) {
    listed += list.size();
    std::vector<uint64_t> lastOfThread(kThreads, 0);
    for (const auto &object : list) {
      if (object->outputId == 99999) continue;
      const uint64_t t = object->outputId / kObjects;
      EXPECT_GE(object->outputId, lastOfThread[t]) << "tile " << tile.x << "," << tile.y;
      lastOfThread[t] = object->outputId + 1;
    }
  }
  EXPECT_EQ(listed, 3 * kThreads * kObjects + 1);
  EXPECT_EQ(buckets.tileLists().at(TileXY(9000, 0)).back()->outputId, 99999u);
}
