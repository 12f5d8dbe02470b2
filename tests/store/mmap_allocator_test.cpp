#include "store/mmap_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

TEST(RegionSizes, FollowTheRequest) {
  EXPECT_EQ(storeFileBytesFor(0), 1024000032u);
  EXPECT_EQ(storeFileBytesFor(31), 1024000032u);
  EXPECT_EQ(storeFileBytesFor(2000000000), 3024000032u);
  EXPECT_EQ(heapRegionBytesFor(2000000000), 2064000032u);
  EXPECT_EQ(heapRegionBytesFor(33), 64000064u);
}

TEST(MmapAllocator, HugeRequestGetsARegionOfItsOwn) {
  const std::size_t before = heapRegionCount();
  char *p = static_cast<char *>(mmapAllocate(2000000000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // Lazily zeroed: both ends read as zero and can be written.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1999999999], 0);
  p[1999999999] = 1;
  EXPECT_EQ(heapRegionCount(), before + 1);
  mmapDeallocate(p);
  mmapDeallocate(nullptr);
  int notOurs = 0;
  mmapDeallocate(&notOurs);  // an address in no region is ignored
}

TEST(MmapAllocator, RefusesRequestsNoRegionCanServe) {
  const std::size_t before = heapRegionCount();
  for (const std::size_t bytes : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 7,
                                  std::numeric_limits<std::size_t>::max() - 40, kLargestRequestBytes + 1}) {
    EXPECT_THROW(mmapAllocate(bytes), std::bad_alloc) << bytes;
  }
  EXPECT_EQ(heapRegionCount(), before);
}

TEST(MmapAllocator, ThreadsThatEndHandTheirRegionOn) {
  // Repeated passes with fresh threads must not make one region per thread
  // per pass; and memory freed by another thread returns to its region, so
  // a nearly full region becomes usable again.
  constexpr std::size_t kLarge = 60000000;  // most of one 64 MB region
  void *large = nullptr;
  std::thread([&] { large = mmapAllocate(kLarge); }).join();
  const std::size_t regions = heapRegionCount();
  mmapDeallocate(large);  // freed on another thread than the one that allocated
  for (int pass = 0; pass < 5; ++pass) {
    std::thread([&] {
      void *p = mmapAllocate(kLarge);
      std::memset(p, 1, 4096);
      mmapDeallocate(p);
    }).join();
  }
  EXPECT_EQ(heapRegionCount(), regions);
}

TEST(MmapAllocator, ConcurrentAllocateAndCrossThreadFree) {
  constexpr int kThreads = 8, kBlocks = 20000;
  std::vector<std::vector<uint64_t *>> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        auto *p = static_cast<uint64_t *>(mmapAllocate(8 * (1 + i % 7)));
        *p = uint64_t(t) << 32 | uint64_t(i);
        blocks[t].push_back(p);
      }
    });
  for (auto &thread : threads) thread.join();
  threads.clear();
  // Each thread frees another thread's blocks, checking they were not reused.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const int owner = (t + 1) % kThreads;
      for (int i = 0; i < kBlocks; ++i) {
        EXPECT_EQ(*blocks[owner][i], uint64_t(owner) << 32 | uint64_t(i));
        mmapDeallocate(blocks[owner][i]);
      }
    });
  for (auto &thread : threads) thread.join();
}
