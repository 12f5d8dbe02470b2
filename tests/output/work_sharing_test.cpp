/*
 * Checks that forEach runs its function once for each index and has finished them all when it
 * returns, whether helpers come from a real thread pool, aren't asked for, or are queued and don't
 * start.
 */
#include "output/work_sharing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <vector>

TEST(WorkSharing, EveryPieceRunsOnceBeforeItReturns) {
  for (unsigned helperCount : {0u, 1u, 4u}) {
    SCOPED_TRACE(helperCount);
    boost::asio::thread_pool pool(4);
    const WorkSharing sharing([&pool](std::function<void()> job) { boost::asio::post(pool, std::move(job)); },
                              helperCount);
    for (std::size_t count : {0u, 1u, 3u, 200u}) {
      // Read straight after forEach without joining the pool, so a piece still running would show
      // as a wrong count.
      std::vector<std::atomic<int>> runs(count);
      sharing.forEach(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "piece " << i << " of " << count;
    }
    pool.join();
  }
}

TEST(WorkSharing, OwnerRunsEverythingWhenNoHelperStarts) {
  // A pool that never runs its jobs: the owner must not wait for it.
  std::vector<std::function<void()>> neverRun;
  const WorkSharing sharing([&neverRun](std::function<void()> job) { neverRun.push_back(std::move(job)); }, 3);
  int total = 0;
  sharing.forEach(5, [&](std::size_t i) { total += int(i); });
  EXPECT_EQ(total, 10);
  EXPECT_EQ(neverRun.size(), 3u);
  // They run after forEach has returned and its function object is gone, so they must not touch
  // it.
  for (auto &job : neverRun) job();  // late helpers find nothing left
  EXPECT_EQ(total, 10);
}
