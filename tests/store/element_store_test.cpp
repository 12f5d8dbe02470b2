/*
 * Exercises the store's two ways of holding nodes: records appended in any order and found by id
 * after a sort, and a compact table written directly by id. A lookup of an absent id throws
 * std::out_of_range, while building a line or ring from node ids skips the absent ones. Ways
 * follow the append, sort and look up sequence too. Geometry pools sit beside the tables in the
 * same store, and the tests fix which calls empty them and which leave them alone. Sorting and
 * size reports print to stdout, which many tests capture to compare it or keep it out of the log.
 */
#include "store/element_store.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/invariant.h"
#include "store/store_error.h"
#include "tests/support/expect_exception.h"

namespace {

// Latitude comes first here, in units of 1e-7 degrees, whereas a GeoPoint takes longitude first as
// x.
LatpLon at(int32_t latp, int32_t lon) { return LatpLon{latp, lon}; }

WayRecord wayOf(WayId id, std::initializer_list<NodeId> nodes) { return WayRecord(id, WayNodeIds(nodes)); }

}  // namespace

// A lookup in a node table changed since its last sort would search
// unsorted records and miss nodes that are there.
TEST(ElementStore, NodeLookupsWaitForTheSort) {
  // While this object is in scope, a broken invariant reaches the test as an InvariantViolation
  // that can be caught and compared.
  const ThrowOnBrokenInvariant throwing;
  ElementStore store;
  std::vector<NodeRecord> batch{{9, at(1, 2)}, {3, at(3, 4)}};
  store.appendNodes(batch);
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([&] { store.nodeAt(3); },
                                                    "nodes are looked up only once the node table is sorted"));
  testing::internal::CaptureStdout();
  store.orderNodesById(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(store.nodeAt(3), at(3, 4));
}

// Opening the store files drops the heap regions that everything stored so
// far lives in. The check comes before the files are opened, so this process
// keeps its heap store.
TEST(ElementStore, StoreFilesAreOpenedBeforeAnythingIsStored) {
  const ThrowOnBrokenInvariant throwing;
  ElementStore withNodes;
  std::vector<NodeRecord> batch{{1, at(1, 2)}};
  withNodes.appendNodes(batch);
  // The directory does not exist, so a check made after trying to open files would end in a
  // different error than the expected message.
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([&] { withNodes.openStoreFiles("/nonexistent"); },
                                                    "store files are opened before anything is stored"));
  // Geometry counts as stored data too: a single generated point, with all tables empty, is enough
  // to refuse the call.
  ElementStore withGeometry;
  withGeometry.generatedPool.addPoint(GeoPoint(1, 2));
  EXPECT_TRUE(throwsWithMessage<InvariantViolation>([&] { withGeometry.openStoreFiles("/nonexistent"); },
                                                    "store files are opened before anything is stored"));
}

TEST(ElementStore, SortedNodeLookupComparesIdsUnsigned) {
  ElementStore store;
  // The top bit is set, so a signed comparison would take this id as negative and sort it before
  // 2. In unsigned order the table is 2, 7, big.
  const NodeId big = (NodeId(1) << 63) + 5;
  std::vector<NodeRecord> batch{{big, at(1, 2)}, {7, at(3, 4)}, {2, at(5, 6)}};
  store.appendNodes(batch);
  // Appending nodes leaves the caller's batch at its full size, unlike ways, whose node lists are
  // moved out.
  EXPECT_EQ(batch.size(), 3u);
  testing::internal::CaptureStdout();
  store.orderNodesById(2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSorting nodes\n");
  EXPECT_EQ(store.findNodeSorted(big), at(1, 2));
  EXPECT_EQ(store.nodeAt(2), at(5, 6));
  // Id 3 falls in the gap between 2 and 7, and big + 1 lies past the last record, so the search is
  // tried with a miss in the middle and one at the end.
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { store.nodeAt(3); }, "Could not find node with id 3"));
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { store.nodeAt(big + 1); },
                                                   "Could not find node with id 9223372036854775814"));
}

TEST(ElementStore, LookupsAfterTheSortFindEveryIdAndNothingElse) {
  // Enough records for several sampled runs, a partial last one included.
  ElementStore store;
  std::vector<NodeRecord> nodes;
  std::vector<WayRecord> ways;
  for (NodeId i = 0; i < 1000; ++i) {
    // Runs from 1999 down to 1, so the input is in exactly reverse order and each even id is a gap
    // between two stored ones.
    const NodeId id = 1999 - 2 * i;  // descending odd ids
    nodes.emplace_back(id, at(int32_t(id), 0));
    ways.push_back(wayOf(id, {id}));
  }
  store.appendNodes(nodes);
  store.appendWays(ways);
  testing::internal::CaptureStdout();
  store.orderNodesById(3);
  store.orderWaysById(3);
  testing::internal::GetCapturedStdout();
  // Goes past both ends: 0 is below the smallest id, 2000 and 2001 are above the largest. The
  // latitude and the first way node repeat the id, so a hit on a neighbouring record would show.
  for (NodeId id = 0; id <= 2001; ++id) {
    if (id % 2 == 1 && id < 2000) {
      ASSERT_EQ(store.nodeAt(id).latp, int32_t(id));
      ASSERT_EQ(store.wayNodeIds(id).front(), id);
    } else {
      ASSERT_THROW(store.nodeAt(id), std::out_of_range) << id;
      ASSERT_THROW(store.wayNodeIds(id), std::out_of_range) << id;
    }
  }
}

TEST(ElementStore, LinestringOfPartlyMissingNodesKeepsWayOrder) {
  ElementStore store;
  std::vector<NodeRecord> batch{{1, at(10000000, 20000000)}, {3, at(-5000000, 15000000)}};
  store.appendNodes(batch);
  store.orderNodesById(1);
  // Node 2 is absent and is dropped without an error, leaving 3, 1, 3. The repeated node stays,
  // and the points follow this list rather than the sorted table. Node 3 has longitude 15000000,
  // which becomes x = 1.5.
  const std::vector<NodeId> ids{3, 2, 1, 3};
  GeoLine line;
  store.linestringFromNodes(line, ids.begin(), ids.end());
  ASSERT_EQ(line.size(), 3u);
  EXPECT_DOUBLE_EQ(line[0].x(), 1.5);
  EXPECT_DOUBLE_EQ(line[0].y(), -0.5);
  EXPECT_DOUBLE_EQ(line[1].x(), 2.0);
  EXPECT_DOUBLE_EQ(line[2].x(), 1.5);
  // With no node found at all the ring comes out empty, and nothing is thrown.
  const std::vector<NodeId> none{8, 9};
  GeoRing ring;
  store.ringFromNodes(ring, none.begin(), none.end());
  EXPECT_TRUE(ring.empty());
}

TEST(ElementStore, WaysAreMovedInSortedAndFound) {
  ElementStore store;
  std::vector<WayRecord> batch;
  batch.push_back(wayOf(30, {1, 2, 3}));
  batch.push_back(wayOf(10, {4}));
  store.appendWays(batch);
  EXPECT_TRUE(batch[0].second.empty());  // moved out
  testing::internal::CaptureStdout();
  store.orderWaysById(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSorting ways\n");
  EXPECT_EQ(store.wayNodeIds(30), WayNodeIds({1, 2, 3}));
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { store.wayNodeIds(20); }, "Could not find way with id 20"));
}

TEST(ElementStore, CompactModeReadsUnwrittenIdsAsMissing) {
  ElementStore store;
  store.compact = true;
  store.writeCompactNodes({{10, at(1, 1)}});
  // The count covers ids from 0 to the highest one written, so a single node with id 10 gives 11.
  EXPECT_EQ(store.compactNodeCount(), 11u);
  EXPECT_EQ(store.nodeAt(10), at(1, 1));
  // Two kinds of absence must look alike to the caller: 5 is a gap inside the table, 11 lies just
  // past its end.
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { store.nodeAt(5); }, "Could not find node with id 5"));
  EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { store.nodeAt(11); }, "Could not find node with id 11"));
  // Lower ids may arrive later and in any order. They fill gaps, so the count stays at 11.
  store.writeCompactNodes({{1, at(0, 0)}, {5, at(2, 2)}, {3, at(3, 3)}});
  EXPECT_EQ(store.compactNodeCount(), 11u);
  EXPECT_EQ(store.nodeAt(1), at(0, 0));  // a real position (0, 0) is found
  EXPECT_EQ(store.nodeAt(5), at(2, 2));
  testing::internal::CaptureStdout();
  store.orderNodesById(4);
  store.printSizes();
  const std::string out = testing::internal::GetCapturedStdout();
  // The size report is the first line, so the sort printed nothing: its usual message begins with
  // a line break. Nodes in the compact table are not part of the reported node count.
  EXPECT_EQ(out.substr(0, out.find('\n')), "Stored 0 nodes, 0 ways, 0 relations");
}

TEST(ElementStore, CompactModeRefusesIdsThatNeedRenumbering) {
  // A node id of several billion, as OpenStreetMap's own ids are now, on a
  // table that holds no node yet: its table would need 40 GB.
  for (const NodeId id : {ElementStore::kMaxCompactNodeId, NodeId(5000000000)}) {
    ElementStore store;
    store.compact = true;
    EXPECT_TRUE(throwsWithMessage<StoreError>(
        [&] {
          store.writeCompactNodes({{id, at(1, 1)}});
        },
        "Node id " + std::to_string(id) +
            " is too large for compact mode (limit 16777216 after 0 nodes): compact mode needs renumbered input"));
    // The refused id must not have enlarged the table, so the count is still zero after the error.
    EXPECT_EQ(store.compactNodeCount(), 0u);
  }
}

TEST(ElementStore, CompactIdLimitFollowsTheNodesWritten) {
  struct Case {
    uint64_t written;
    // The second case is the first count whose double exceeds the headroom: 2^23 + 1 doubled is
    // 2^24 + 2. In the last case the double would be 2^35, so the upper bound of 2^34 applies.
    NodeId limit;  // headroom 2^24, twice the nodes written, at most 2^34
  } cases[] = {{0, NodeId(1) << 24},
               {(uint64_t(1) << 23) + 1, (NodeId(1) << 24) + 2},
               {uint64_t(3) << 30, NodeId(6) << 30},
               {uint64_t(1) << 34, NodeId(1) << 34}};
  for (const Case &c : cases) EXPECT_EQ(ElementStore::compactIdLimit(c.written), c.limit) << c.written;
}

TEST(ElementStore, PrintSizesOnAFreshStore) {
  ElementStore store;
  testing::internal::CaptureStdout();
  store.printSizes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Stored 0 nodes, 0 ways, 0 relations\n"
            "Shape points: 0, lines: 0, polygons: 0\n"
            "Generated points: 0, lines: 0, polygons: 0\n");
}

TEST(ElementStore, EmptyTablesKeepsTheGeometryPools) {
  ElementStore store;
  std::vector<NodeRecord> nodes{{1, at(1, 1)}};
  std::vector<WayRecord> ways;
  ways.push_back(wayOf(1, {1}));
  std::vector<RelationRecord> relations(1);
  store.appendNodes(nodes);
  store.appendWays(ways);
  store.appendRelations(relations);
  store.writeCompactNodes({{4, at(1, 1)}});
  const GeoPoint *point = store.generatedPool.addPoint(GeoPoint(1, 2));
  store.emptyTables();
  // The counts are unsigned, so a sum of zero means that no table kept anything.
  EXPECT_EQ(store.nodeCount() + store.compactNodeCount() + store.wayCount() + store.relationCount(), 0u);
  EXPECT_EQ(store.generatedPool.pointCount(), 1u);
  EXPECT_EQ(point->y(), 2);
}

// The end of a run leaves every table and pool empty, and what the tables
// and pools held stays readable until the process ends.
TEST(ElementStore, KeepUntilExitEmptiesTheStoreAndLeavesItsElementsValid) {
  ElementStore store;
  std::vector<NodeRecord> nodes{{1, at(1, 1)}};
  std::vector<WayRecord> ways;
  ways.push_back(wayOf(7, {1, 2, 3}));
  store.appendNodes(nodes);
  store.appendWays(ways);
  store.orderWaysById(1);
  // The reference and the two pointers are taken before the store is emptied and read afterwards.
  // The way must be sorted in first, as lookups depend on it.
  const WayNodeIds &way = store.wayNodeIds(7);
  const GeoPoint *point = store.generatedPool.addPoint(GeoPoint(1, 2));
  const StoredLinestring *line = store.shapePool.addLinestring(GeoLine{{1, 1}, {2, 3}});
  store.keepUntilExit();
  EXPECT_EQ(store.nodeCount() + store.compactNodeCount() + store.wayCount() + store.relationCount(), 0u);
  EXPECT_EQ(store.generatedPool.pointCount() + store.shapePool.linestringCount(), 0u);
  EXPECT_EQ(way.size(), 3u);
  EXPECT_EQ(way.back(), 3u);
  EXPECT_EQ(point->y(), 2);
  EXPECT_EQ(line->back().y(), 3);
}

TEST(ElementStore, ConcurrentAppendsThenParallelSortFindEveryNode) {
  ElementStore store;
  constexpr int kThreads = 8, kBatches = 50, kBatchSize = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937_64 random(t);
      for (int b = 0; b < kBatches; ++b) {
        std::vector<NodeRecord> batch;
        std::vector<WayRecord> ways;
        for (int i = 0; i < kBatchSize; ++i) {
          // Ids spread over the whole unsigned range, unique per thread.
          const NodeId id = (random() & ~NodeId(7)) | NodeId(t);
          // The position holds the low and high halves of the id, so a lookup can be checked
          // without keeping a list of what was stored.
          batch.emplace_back(id, at(int32_t(id), int32_t(id >> 32)));
          if (i % 10 == 0) ways.push_back(wayOf(id, {id, id + 1}));
        }
        store.appendNodes(batch);
        store.appendWays(ways);
      }
    });
  // All appends must be finished before the count is read and the tables are sorted.
  for (auto &thread : threads) thread.join();
  ASSERT_EQ(store.nodeCount(), std::size_t(kThreads * kBatches * kBatchSize));
  testing::internal::CaptureStdout();
  store.orderNodesById(4);
  store.orderWaysById(4);
  testing::internal::GetCapturedStdout();
  // Lookups from several threads at once, no lock on the read path.
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The same seed replays the ids this thread number stored earlier, in the same order. Every
      // tenth one again has a way, so both loops must draw numbers and test i % 10 identically.
      std::mt19937_64 random(t);
      for (int b = 0; b < kBatches; ++b)
        for (int i = 0; i < kBatchSize; ++i) {
          const NodeId id = (random() & ~NodeId(7)) | NodeId(t);
          ASSERT_EQ(store.nodeAt(id), at(int32_t(id), int32_t(id >> 32)));
          if (i % 10 == 0) {
            ASSERT_EQ(store.wayNodeIds(id)[1], id + 1);
          }
        }
    });
  for (auto &thread : threads) thread.join();
}
