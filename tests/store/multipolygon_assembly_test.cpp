#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "store/element_store.h"

namespace {

// A store whose node n lies at the (lon, latp) given in whole degrees, and
// whose ways are the given node-id lists.
struct NodeAt {
  NodeId id;
  int lon;
  int latp;
};

class AssemblyStore {
 public:
  AssemblyStore(std::initializer_list<NodeAt> nodes,
                std::initializer_list<std::pair<WayId, std::vector<NodeId>>> ways) {
    std::vector<NodeRecord> nodeBatch;
    for (const NodeAt &node : nodes)
      nodeBatch.emplace_back(node.id, LatpLon{node.latp * 10000000, node.lon * 10000000});
    std::vector<WayRecord> wayBatch;
    for (const auto &way : ways) wayBatch.emplace_back(way.first, WayNodeIds(way.second.begin(), way.second.end()));
    store.appendNodes(nodeBatch);
    store.appendWays(wayBatch);
    testing::internal::CaptureStdout();
    store.orderNodesById(1);
    store.orderWaysById(1);
    testing::internal::GetCapturedStdout();
  }

  std::vector<std::vector<NodeId>> join(const std::vector<WayId> &wayIds) {
    std::vector<NodeRing> rings;
    UsedWays used;
    store.joinWaysIntoRings(rings, used, wayIds.data(), wayIds.data() + wayIds.size());
    std::vector<std::vector<NodeId>> result;
    for (const NodeRing &ring : rings) result.emplace_back(ring.begin(), ring.end());
    return result;
  }

  GeoMultiPolygon assemble(const std::vector<WayId> &outer, const std::vector<WayId> &inner) {
    return store.assembleMultipolygon(outer, inner);
  }

  ElementStore store;
};

std::string wkt(const GeoMultiPolygon &multiPolygon) {
  std::ostringstream out;
  out << boost::geometry::wkt(multiPolygon);
  return out.str();
}

// Nodes 1..4 on a unit square's corners, 5..8 on a far square, 9 apart.
AssemblyStore joinFixture() {
  return AssemblyStore({}, {{10, {1, 2}},
                            {11, {3, 2}},
                            {12, {3, 1}},
                            {13, {3, 1}},
                            {14, {1, 4}},
                            {20, {5, 6, 7, 5}},
                            {21, {5, 8}},
                            {22, {8, 9}},
                            {30, {}}});
}

}  // namespace

TEST(MultipolygonAssembly, JoinsWaysEndToEndByTheFourRulesInOrder) {
  struct Case {
    const char *what;
    std::vector<WayId> ways;
    std::vector<std::vector<NodeId>> rings;
  };
  // Node-id sequences worked by hand from the joining rules.
  const Case cases[] = {
      // A-B starts the ring; C-B is appended reversed (rule 2), then C-A in
      // order (rule 1); each junction node appears twice.
      {"three ways into a loop", {10, 11, 12}, {{1, 2, 2, 3, 3, 1}}},
      // Rule 3: the way's last node meets the ring's first node.
      {"put in front in way order", {10, 13}, {{3, 1, 1, 2}}},
      // Rule 4: the two first nodes meet.
      {"put in front reversed", {10, 14}, {{4, 1, 1, 2}}},
      // A closed way is never attached; it starts its own ring when it is
      // the first way left, and an open way may then be appended to it.
      {"closed way first, open way after it", {20, 21}, {{5, 6, 7, 5, 5, 8}}},
      {"open way first, closed way on its own", {21, 20}, {{5, 8}, {5, 6, 7, 5}}},
      // Passes repeat: 21 joins the ring that 22 starts (rule 3), and only
      // then does 10 start a second ring, which 14 joins (rule 4).
      {"ways wait for later passes", {22, 10, 14, 21}, {{5, 8, 8, 9}, {4, 1, 1, 2}}},
      {"a way listed twice is used once", {10, 10}, {{1, 2}}},
      {"a way without nodes joins no ring", {30, 10, 30}, {{1, 2}}},
      {"only a way without nodes", {30}, {}},
  };
  for (const Case &c : cases) {
    AssemblyStore fixture = joinFixture();
    EXPECT_EQ(fixture.join(c.ways), c.rings) << c.what;
  }
}

TEST(MultipolygonAssembly, RingsOfOneLoopCloseAndTakeTheirInnerRings) {
  // Outer square 0..4 from three ways in mixed directions, counter-clockwise
  // overall; inner square 1..2 as one closed way, clockwise.
  AssemblyStore fixture({{1, 0, 0}, {2, 4, 0}, {3, 4, 4}, {4, 0, 4}, {5, 1, 1}, {6, 1, 2}, {7, 2, 2}, {8, 2, 1}},
                        {{10, {1, 2}}, {11, {3, 2}}, {12, {3, 4, 1}}, {20, {5, 6, 7, 8, 5}}});
  const GeoMultiPolygon result = fixture.assemble({10, 11, 12}, {20});
  // The repeated junction points stay; the outer ring is turned clockwise
  // and the hole counter-clockwise.
  EXPECT_EQ(wkt(result), "MULTIPOLYGON(((0 0,0 4,4 4,4 4,4 0,4 0,0 0),(1 1,2 1,2 2,1 2,1 1)))");
}

TEST(MultipolygonAssembly, AnOpenOuterRingIsClosedByRepeatingItsFirstPoint) {
  AssemblyStore fixture({{1, 0, 0}, {2, 0, 3}, {3, 3, 3}, {4, 3, 0}}, {{10, {1, 2, 3}}, {11, {3, 4}}});
  EXPECT_EQ(wkt(fixture.assemble({10, 11}, {})), "MULTIPOLYGON(((0 0,0 3,3 3,3 3,3 0,0 0)))");
}

TEST(MultipolygonAssembly, EachHoleGoesToTheInnermostOuterRingThatHoldsIt) {
  // A park (0..10) holding a lake (2..8) holding an island (3..7) holding a
  // pond (4..6); a second park (20..24) beside them holding a pond of its own.
  AssemblyStore fixture({{1, 0, 0},   {2, 0, 10},  {3, 10, 10}, {4, 10, 0},  {11, 2, 2},  {12, 2, 8},
                         {13, 8, 8},  {14, 8, 2},  {21, 3, 3},  {22, 3, 7},  {23, 7, 7},  {24, 7, 3},
                         {31, 4, 4},  {32, 4, 6},  {33, 6, 6},  {34, 6, 4},  {41, 20, 0}, {42, 20, 4},
                         {43, 24, 4}, {44, 24, 0}, {51, 21, 1}, {52, 21, 2}, {53, 22, 2}, {54, 22, 1}},
                        {{100, {1, 2, 3, 4, 1}},
                         {110, {11, 12, 13, 14, 11}},
                         {120, {21, 22, 23, 24, 21}},
                         {130, {31, 32, 33, 34, 31}},
                         {140, {41, 42, 43, 44, 41}},
                         {150, {51, 52, 53, 54, 51}}});
  // Listed with the island first, so that ring order alone would not help.
  const GeoMultiPolygon result = fixture.assemble({120, 140, 100}, {150, 130, 110});
  EXPECT_EQ(wkt(result),
            "MULTIPOLYGON(((3 3,3 7,7 7,7 3,3 3),(4 4,6 4,6 6,4 6,4 4)),"
            "((20 0,20 4,24 4,24 0,20 0),(21 1,22 1,22 2,21 2,21 1)),"
            "((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2)))");
  std::string reason;
  EXPECT_TRUE(boost::geometry::is_valid(result, reason)) << reason;
}

TEST(MultipolygonAssembly, InnerRingsOutsideEveryOuterRingOrAlsoOuterAreDropped) {
  AssemblyStore fixture({{1, 0, 0}, {2, 0, 4}, {3, 4, 4}, {4, 4, 0}, {5, 6, 6}, {6, 6, 7}, {7, 7, 7}},
                        {{10, {1, 2, 3, 4, 1}}, {20, {5, 6, 7, 5}}});
  // Way 10 is listed as inner too: it was used as the outer ring already.
  EXPECT_EQ(wkt(fixture.assemble({10}, {10, 20})), "MULTIPOLYGON(((0 0,0 4,4 4,4 0,0 0)))");
}

TEST(MultipolygonAssembly, NoOuterWaysGiveTheEmptyMultipolygonWithoutReadingInners) {
  AssemblyStore fixture({}, {});
  // Way 99 is not stored: looking it up would throw.
  EXPECT_TRUE(fixture.assemble({}, {99}).empty());
}

TEST(MultipolygonAssembly, MissingMemberWayThrowsAndMissingNodesAreLeftOut) {
  AssemblyStore fixture({{1, 0, 0}, {2, 0, 2}, {4, 2, 0}}, {{10, {1, 2, 3, 4, 1}}});
  EXPECT_EQ(wkt(fixture.assemble({10}, {})), "MULTIPOLYGON(((0 0,0 2,2 0,0 0)))");
  for (const auto &lists : {std::make_pair(std::vector<WayId>{10, 77}, std::vector<WayId>{}),
                            std::make_pair(std::vector<WayId>{10}, std::vector<WayId>{78})}) {
    const std::string expected = "Could not find way with id " + std::to_string(lists.first.size() == 2 ? 77 : 78);
    try {
      fixture.assemble(lists.first, lists.second);
      ADD_FAILURE() << "no exception, expected: " << expected;
    } catch (const std::out_of_range &e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}
