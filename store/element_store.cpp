#include "store/element_store.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <boost/sort/block_indirect_sort/block_indirect_sort.hpp>
#include <iostream>
#include <iterator>
#include <limits>
#include <type_traits>

#include "core/invariant.h"
#include "store/mmap_allocator.h"
#include "store/store_error.h"

namespace {

// Never produced by the decoder (latp is clamped to about ±1.8e9), so an
// entry holding it was never written.
constexpr LatpLon kUnwrittenPosition{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};

template <typename Table>
std::shared_ptr<Table> makeTable() {
  return std::allocate_shared<Table>(mmap_allocator<Table>());
}

template <typename Table>
void installUnder(std::mutex &mutex, std::shared_ptr<Table> &table) {
  std::shared_ptr<Table> fresh = makeTable<Table>();
  std::lock_guard<std::mutex> lock(mutex);
  table.swap(fresh);
}

// The old contents are destroyed after the lock is released.
template <typename Table, typename AlsoUnderLock>
void emptyUnder(std::mutex &mutex, Table &table, AlsoUnderLock alsoUnderLock) {
  Table empty;
  std::lock_guard<std::mutex> lock(mutex);
  alsoUnderLock();
  table.swap(empty);
}

template <typename Table>
std::size_t sizeUnder(std::mutex &mutex, const Table &table) {
  std::lock_guard<std::mutex> lock(mutex);
  return table.size();
}

template <typename Table, typename Record>
void appendLocked(Table &table, std::vector<Record> &batch) {
  table.insert(table.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
}

// Before an append under the table's lock: the memory of the table blocks
// that `count` more entries may need (two more for a range that starts and
// ends inside blocks) is touched by this thread first, outside the lock.
template <typename Table>
void prefaultBlocksFor(std::size_t count) {
  if (count == 0) return;
  mmapPrefault((count + 2 * Table::get_block_size()) * sizeof(typename Table::value_type));
}

// A run of entries that lie one after another in one block of a table.
struct NodeRecordRun {
  NodeRecord *first;
  std::size_t count;
};
using NodeRecordRuns = boost::container::small_vector<NodeRecordRun, 8>;

// Grows the table by `count` default-initialised (for NodeRecord: unwritten)
// entries and returns where they lie, block by block.
NodeRecordRuns growUnwritten(NodeTable &table, std::size_t count) {
  NodeRecordRuns runs;
  const std::size_t start = table.size();
  table.resize(start + count, boost::container::default_init);
  auto at = table.begin() + std::ptrdiff_t(start);
  for (std::size_t left = count; left != 0;) {
    // The iterator knows where its block ends.
    const std::size_t n = std::min(left, std::size_t(at.get_last() - at.get_cur()));
    runs.push_back(NodeRecordRun{at.get_cur(), n});
    at += std::ptrdiff_t(n);
    left -= n;
  }
  return runs;
}

struct IdLess {
  template <typename Record>
  bool operator()(const Record &a, const Record &b) const {
    return a.first < b.first;
  }
};

// Every kSampleStride-th id of a sorted table. The samples fit in cache,
// so a lookup searches them first and then only a short run of the table.
constexpr std::size_t kSampleStride = 256;

template <typename Table>
std::vector<uint64_t> sampleIds(const Table &table) {
  std::vector<uint64_t> samples;
  samples.reserve(table.size() / kSampleStride + 1);
  for (std::size_t i = 0; i < table.size(); i += kSampleStride) samples.push_back(table[i].first);
  return samples;
}

template <typename Table>
typename Table::const_iterator findById(const Table &table, const std::vector<uint64_t> &samples, uint64_t id) {
  auto first = table.begin(), last = table.end();
  if (!samples.empty()) {
    // samples[k - 1] <= id < samples[k]: the id can only lie in run k - 1.
    const std::size_t k = std::size_t(std::upper_bound(samples.begin(), samples.end(), id) - samples.begin());
    if (k == 0) return table.end();
    first = table.begin() + std::ptrdiff_t((k - 1) * kSampleStride);
    if (k < samples.size()) last = table.begin() + std::ptrdiff_t(k * kSampleStride);
  }
  const auto found =
      std::lower_bound(first, last, id, [](const auto &record, uint64_t key) { return record.first < key; });
  return (found != last && found->first == id) ? found : table.end();
}

template <typename Table>
void sortById(Table &table, unsigned threads) {
  boost::sort::block_indirect_sort(table.begin(), table.end(), IdLess(), std::max(1u, threads));
}

[[noreturn]] void throwMissingNode(NodeId id) {
  throw std::out_of_range("Could not find node with id " + std::to_string(id));
}

bool holdsNothing(GeometryPool &pool) {
  return pool.pointCount() == 0 && pool.linestringCount() == 0 && pool.multipolygonCount() == 0;
}

bool holdsNothing(ElementStore &store) {
  return store.nodeCount() == 0 && store.compactNodeCount() == 0 && store.wayCount() == 0 &&
         store.relationCount() == 0 && holdsNothing(store.generatedPool) && holdsNothing(store.shapePool);
}

}  // namespace

ElementStore::ElementStore() { resetContainers(); }

void ElementStore::resetContainers() {
  nodeIdSamples_.clear();
  nodesAppendedSinceSort_ = false;
  waysReadOnly_ = false;
  wayIdSamples_.clear();
  installUnder(nodeMutex_, nodes_);
  installUnder(compactNodeMutex_, compactNodes_);
  compactNodesWritten_ = 0;
  ways_ = makeTable<WayTable>();
  installUnder(relationMutex_, relations_);
}

void ElementStore::openStoreFiles(const std::string &path) {
  // What is stored so far lives in the heap regions, which are dropped below.
  GRAVELKIN_ASSERT(holdsNothing(*this), "store files are opened before anything is stored");
  mmapOpenStore(path);
  resetContainers();
  mmapDropHeapRegions();
}

bool ElementStore::tryFindNodeSorted(NodeId id, LatpLon &position) const {
  GRAVELKIN_ASSERT(!nodesAppendedSinceSort_.load(std::memory_order_relaxed),
                   "nodes are looked up only once the node table is sorted");
  const auto found = findById(*nodes_, nodeIdSamples_, id);
  if (found == nodes_->end()) return false;
  position = found->second;
  return true;
}

bool ElementStore::tryCompactNodeAt(NodeId id, LatpLon &position) const {
  if (id >= compactNodes_->size()) return false;
  position = (*compactNodes_)[id];
  return !(position == kUnwrittenPosition);
}

bool ElementStore::tryNodeAt(NodeId id, LatpLon &position) const {
  return compact ? tryCompactNodeAt(id, position) : tryFindNodeSorted(id, position);
}

LatpLon ElementStore::findNodeSorted(NodeId id) const {
  LatpLon position;
  if (!tryFindNodeSorted(id, position)) throwMissingNode(id);
  return position;
}

LatpLon ElementStore::nodeAt(NodeId id) const {
  LatpLon position;
  if (!tryNodeAt(id, position)) throwMissingNode(id);
  return position;
}

const WayNodeIds &ElementStore::findWayNodeIds(WayId id) const {
  const auto found = findById(*ways_, wayIdSamples_, id);
  if (found == ways_->end()) throw std::out_of_range("Could not find way with id " + std::to_string(id));
  return found->second;
}

const WayNodeIds &ElementStore::wayNodeIds(WayId id) {
  // Once sorted the table only changes again after every lookup of the
  // pass is done, so readers need not queue on the way mutex.
  if (waysReadOnly_.load(std::memory_order_acquire)) return findWayNodeIds(id);
  std::lock_guard<std::mutex> lock(wayMutex_);
  return findWayNodeIds(id);
}

// Under the lock the table only grows by an unwritten range (new blocks,
// not their pages): touching fresh memory, page faults that took most of
// the time the lock was held, serialised the node pass.
// The range's entries stay where they are while other threads grow the
// table, and nothing reads them before the pass has ended.
void ElementStore::appendNodes(std::vector<NodeRecord> &batch) {
  static_assert(std::is_trivially_default_constructible_v<NodeRecord>, "the table grows by unwritten entries");
  prefaultBlocksFor<NodeTable>(batch.size());
  NodeRecordRuns runs;
  {
    std::lock_guard<std::mutex> lock(nodeMutex_);
    nodeIdSamples_.clear();
    nodesAppendedSinceSort_.store(true, std::memory_order_relaxed);
    runs = growUnwritten(*nodes_, batch.size());
  }
  const NodeRecord *from = batch.data();
  for (const NodeRecordRun &run : runs) {
    std::copy(from, from + run.count, run.first);
    from += run.count;
  }
}

void ElementStore::appendWays(std::vector<WayRecord> &batch) {
  prefaultBlocksFor<WayTable>(batch.size());
  std::lock_guard<std::mutex> lock(wayMutex_);
  waysReadOnly_ = false;
  wayIdSamples_.clear();
  appendLocked(*ways_, batch);
}

void ElementStore::appendRelations(std::vector<RelationRecord> &batch) {
  prefaultBlocksFor<RelationTable>(batch.size());
  std::lock_guard<std::mutex> lock(relationMutex_);
  appendLocked(*relations_, batch);
}

// The compact table has an entry for every id up to the highest, so its
// memory follows the ids, not the nodes: input that was not renumbered (ids
// in the billions for a few million nodes) would have the run killed for
// memory, or fill the disk of the store files, without a word. Renumbered
// input numbers its nodes 1, 2, 3, ... in file order, so an id runs ahead of
// the nodes written so far only by the blocks being decoded at the same time
// (a few thousand nodes each), which the headroom covers. An id beyond the
// headroom and beyond twice the nodes written is therefore not renumbered,
// and the table never grows past about twice the size that the nodes need.
NodeId ElementStore::compactIdLimit(uint64_t written) {
  return std::min(kMaxCompactNodeId, std::max(kCompactIdHeadroom, 2 * written));
}

void ElementStore::writeCompactNodes(const std::vector<NodeRecord> &batch) {
  std::lock_guard<std::mutex> lock(compactNodeMutex_);
  CompactNodeTable &table = *compactNodes_;
  for (const NodeRecord &record : batch) {
    const NodeId id = record.first;
    const NodeId limit = compactIdLimit(compactNodesWritten_);
    if (id >= limit)
      throw StoreError("Node id " + std::to_string(id) + " is too large for compact mode (limit " +
                       std::to_string(limit) + " after " + std::to_string(compactNodesWritten_) +
                       " nodes): compact mode needs renumbered input");
    if (id >= table.size()) table.resize(id + 1, kUnwrittenPosition);
    table[id] = record.second;
    ++compactNodesWritten_;
  }
}

void ElementStore::emptyTables() {
  emptyUnder(nodeMutex_, *nodes_, [&] {
    nodeIdSamples_.clear();
    nodesAppendedSinceSort_ = false;
  });
  emptyUnder(compactNodeMutex_, *compactNodes_, [&] { compactNodesWritten_ = 0; });
  emptyUnder(wayMutex_, *ways_, [&] {
    waysReadOnly_ = false;
    wayIdSamples_.clear();
  });
  emptyUnder(relationMutex_, *relations_, [] {});
}

void ElementStore::orderNodesById(unsigned threads) {
  if (compact) return;
  std::cout << "\nSorting nodes" << std::endl;
  std::lock_guard<std::mutex> lock(nodeMutex_);
  sortById(*nodes_, threads);
  nodeIdSamples_ = sampleIds(*nodes_);
  nodesAppendedSinceSort_.store(false, std::memory_order_relaxed);
}

void ElementStore::orderWaysById(unsigned threads) {
  std::cout << "\nSorting ways" << std::endl;
  std::lock_guard<std::mutex> lock(wayMutex_);
  sortById(*ways_, threads);
  wayIdSamples_ = sampleIds(*ways_);
  waysReadOnly_.store(true, std::memory_order_release);
}

namespace {

template <typename Table>
void keepTableUntilExit(std::mutex &mutex, std::shared_ptr<Table> &table) {
  std::shared_ptr<Table> kept = makeTable<Table>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    table.swap(kept);
  }
  mmapKeepUntilExit(std::move(kept));
}

}  // namespace

void ElementStore::keepUntilExit() {
  keepTableUntilExit(nodeMutex_, nodes_);
  keepTableUntilExit(compactNodeMutex_, compactNodes_);
  keepTableUntilExit(wayMutex_, ways_);
  keepTableUntilExit(relationMutex_, relations_);
  nodeIdSamples_.clear();
  wayIdSamples_.clear();
  generatedPool.keepUntilExit();
  shapePool.keepUntilExit();
}

std::size_t ElementStore::nodeCount() { return sizeUnder(nodeMutex_, *nodes_); }
std::size_t ElementStore::compactNodeCount() { return sizeUnder(compactNodeMutex_, *compactNodes_); }
std::size_t ElementStore::wayCount() { return sizeUnder(wayMutex_, *ways_); }
std::size_t ElementStore::relationCount() { return sizeUnder(relationMutex_, *relations_); }

void ElementStore::printSizes() {
  const std::size_t relations = relationCount();
  const std::size_t ways = wayCount();
  const std::size_t nodes = nodeCount();
  std::cout << "Stored " << nodes << " nodes, " << ways << " ways, " << relations << " relations\n"
            << "Shape points: " << shapePool.pointCount() << ", lines: " << shapePool.linestringCount()
            << ", polygons: " << shapePool.multipolygonCount() << "\n"
            << "Generated points: " << generatedPool.pointCount() << ", lines: " << generatedPool.linestringCount()
            << ", polygons: " << generatedPool.multipolygonCount() << std::endl;
}
