// Figures for the stores and the tile index: listing the zoom-0 tile over a
// million objects at base zoom 14; append, sort and lookup rates of the node
// and way tables across thread counts; and the bytes a stored node and a way
// node reference cost, in heap regions and in store files.
//
// Usage: store_bench [STORE_DIR]   (default: a fresh directory under /tmp)
// Rates are per second, in millions; random lookups are bound by memory
// latency, lookups in runs are what the way pass does.

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "core/output_object.h"
#include "store/element_store.h"
#include "store/mmap_allocator.h"
#include "store/tile_buckets.h"
#include "store/tile_enumeration.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t storeFileDiskBytes(const std::string &dir) {
  uint64_t bytes = 0;
  for (const auto &entry : boost::filesystem::directory_iterator(dir)) {
    struct stat info {};
    if (stat(entry.path().c_str(), &info) == 0) bytes += uint64_t(info.st_blocks) * 512;
  }
  return bytes;
}

// Node ids as a renumbered extract has them, shuffled the way blocks arrive.
std::vector<NodeId> shuffledIds(std::size_t count, unsigned seed) {
  std::vector<NodeId> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = i * 3 + 1;
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(seed));
  return ids;
}

void appendNodesOn(ElementStore &store, const std::vector<NodeId> &ids, std::size_t first, std::size_t last) {
  std::vector<NodeRecord> batch;
  for (std::size_t i = first; i < last; ++i) {
    batch.emplace_back(ids[i], LatpLon{int32_t(ids[i]), int32_t(ids[i] >> 1)});
    if (batch.size() == 8000 || i + 1 == last) {
      store.appendNodes(batch);
      batch.clear();
    }
  }
}

constexpr std::size_t kRefsPerWay = 10;

void appendWaysOn(ElementStore &store, const std::vector<NodeId> &wayIds, std::size_t first, std::size_t last) {
  std::vector<WayRecord> batch;
  for (std::size_t i = first; i < last; ++i) {
    WayNodeIds nodes(kRefsPerWay);
    for (std::size_t r = 0; r < kRefsPerWay; ++r) nodes[r] = wayIds[i] * 7 + r;
    batch.emplace_back(wayIds[i], std::move(nodes));
    if (batch.size() == 8000 || i + 1 == last) {
      store.appendWays(batch);
      batch.clear();
    }
  }
}

template <typename Work>
double runOnThreads(unsigned threads, std::size_t count, Work work) {
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { work(count * t / threads, count * (t + 1) / threads); });
  for (auto &thread : pool) thread.join();
  return secondsSince(start);
}

void measureBytesPerElement(const char *where, const std::string &storeDir) {
  constexpr std::size_t kNodes = 10000000, kWays = 1000000;
  const auto nodeIds = shuffledIds(kNodes, 1);
  const auto wayIds = shuffledIds(kWays, 2);
  ElementStore store;
  if (!storeDir.empty()) store.openStoreFiles(storeDir);
  // Run on a thread of its own, as the readers do, so the table lives in
  // that thread's region.
  const uint64_t before = residentBytes();
  const uint64_t diskBefore = storeDir.empty() ? 0 : storeFileDiskBytes(storeDir);
  std::thread([&] { appendNodesOn(store, nodeIds, 0, kNodes); }).join();
  const uint64_t afterNodes = residentBytes();
  const uint64_t diskAfterNodes = storeDir.empty() ? 0 : storeFileDiskBytes(storeDir);
  std::thread([&] { appendWaysOn(store, wayIds, 0, kWays); }).join();
  const uint64_t afterWays = residentBytes();
  const uint64_t diskAfterWays = storeDir.empty() ? 0 : storeFileDiskBytes(storeDir);
  std::printf("%-22s bytes per stored node: %.2f   bytes per way node reference: %.2f  (resident memory)\n", where,
              double(afterNodes - before) / kNodes, double(afterWays - afterNodes) / (kWays * kRefsPerWay));
  if (!storeDir.empty())
    std::printf("%-22s bytes per stored node: %.2f   bytes per way node reference: %.2f  (store file blocks)\n", where,
                double(diskAfterNodes - diskBefore) / kNodes,
                double(diskAfterWays - diskAfterNodes) / (kWays * kRefsPerWay));
}

void measureZeroZoomListing() {
  constexpr std::size_t kObjects = 1000000;
  TileBuckets buckets(14);
  std::mt19937 random(3);
  auto attributes = std::make_shared<AttributeBundle>();
  for (std::size_t i = 0; i < kObjects; ++i) {
    OutputObjectHandle object(new OutputObject(OutputGeometryType::POINT, uint8_t(i % 4), i, nullptr, attributes));
    buckets.insertUnlocked(TileXY(uint16_t(random() % 16384), uint16_t(random() % 16384)), object);
  }
  const TileSources sources{&buckets};
  auto start = Clock::now();
  TileObjectList collected;
  buckets.collectObjectsForTile(TileXY(0, 0), 0, collected);
  const double collectSeconds = secondsSince(start);
  start = Clock::now();
  const TileObjectList listed = gatherTileObjects(sources, TileXY(0, 0), 0);
  const double gatherSeconds = secondsSince(start);
  start = Clock::now();
  std::size_t keyCount = 0;
  for (unsigned zoom = 0; zoom <= 14; ++zoom) keyCount += collectTileKeys(sources, zoom).size();
  const double keySeconds = secondsSince(start);
  std::printf(
      "zoom-0 tile over %zu objects in %zu base-14 tiles: collect %.3f s, gather (sorted, unique) %.3f s, "
      "%zu objects\n",
      kObjects, buckets.tileLists().size(), collectSeconds, gatherSeconds, listed.size());
  std::printf("tile keys at zooms 0..14: %zu keys in %.3f s\n", keyCount, keySeconds);
}

void measureRates() {
  constexpr std::size_t kNodes = 16000000, kWays = 2000000;
  const auto nodeIds = shuffledIds(kNodes, 4);
  const auto wayIds = shuffledIds(kWays, 5);
  std::printf("%7s %14s %14s %14s %14s %14s %14s %14s\n", "threads", "node append/s", "node sort/s", "node lookup/s",
              "(in runs)/s", "way append/s", "way sort/s", "way lookup/s");
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    ElementStore store;
    const double nodeAppend =
        runOnThreads(threads, kNodes, [&](std::size_t a, std::size_t b) { appendNodesOn(store, nodeIds, a, b); });
    const double wayAppend =
        runOnThreads(threads, kWays, [&](std::size_t a, std::size_t b) { appendWaysOn(store, wayIds, a, b); });
    std::streambuf *coutBuffer = std::cout.rdbuf(nullptr);  // the sorts' progress lines
    auto start = Clock::now();
    store.orderNodesById(threads);
    const double nodeSort = secondsSince(start);
    start = Clock::now();
    store.orderWaysById(threads);
    const double waySort = secondsSince(start);
    std::cout.rdbuf(coutBuffer);
    std::atomic<uint64_t> checksum{0};
    const double nodeLookup = runOnThreads(threads, kNodes, [&](std::size_t a, std::size_t b) {
      uint64_t sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += uint64_t(store.nodeAt(nodeIds[i]).lon);
      checksum += sum;
    });
    // As the way pass looks nodes up: runs of neighbouring ids.
    const double nodeRunLookup = runOnThreads(threads, kNodes, [&](std::size_t a, std::size_t b) {
      uint64_t sum = 0;
      for (std::size_t i = a; i < b; i += 10)
        for (std::size_t r = 0; r < 10; ++r) sum += uint64_t(store.nodeAt((nodeIds[i] / 3 + r) % kNodes * 3 + 1).lon);
      checksum += sum;
    });
    const double wayLookup = runOnThreads(threads, kWays, [&](std::size_t a, std::size_t b) {
      uint64_t sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += store.wayNodeIds(wayIds[i]).front();
      checksum += sum;
    });
    std::printf("%7u %13.1fM %13.1fM %13.1fM %13.1fM %13.1fM %13.1fM %13.1fM\n", threads, kNodes / nodeAppend / 1e6,
                kNodes / nodeSort / 1e6, kNodes / nodeLookup / 1e6, kNodes / nodeRunLookup / 1e6,
                kWays / wayAppend / 1e6, kWays / waySort / 1e6, kWays / wayLookup / 1e6);
  }
}

}  // namespace

char benchDirectory[] = "/tmp/gravelkin-store-bench-XXXXXX";

int main(int argc, char **argv) {
  std::string storeDir;
  if (argc > 1) {
    storeDir = argv[1];
  } else {
    if (!mkdtemp(benchDirectory)) return 1;
    storeDir = std::string(benchDirectory) + "/store";
    // Registered before the store opens, so it runs after the store's own
    // clean-up has emptied and removed the store directory.
    std::atexit([] { rmdir(benchDirectory); });
  }
  measureBytesPerElement("heap regions:", "");
  measureZeroZoomListing();
  measureRates();
  // Last: the store files serve the rest of the process.
  measureBytesPerElement("store files (--store):", storeDir);
  return 0;
}
