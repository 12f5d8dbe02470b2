#include "output/work_sharing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared with the helpers, which may start after the owner has returned:
// they then find no piece left and never touch work.
struct Pieces {
  Pieces(std::size_t count, const std::function<void(std::size_t)> &work) : count(count), work(work) {}

  // Takes pieces until none are left.
  void take() {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      work(i);
      std::lock_guard<std::mutex> lock(mutex);
      if (++done == count) allDone.notify_all();
    }
  }

  const std::size_t count;
  const std::function<void(std::size_t)> &work;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable allDone;
  std::size_t done = 0;
};

}  // namespace

void WorkSharing::forEach(std::size_t count, const std::function<void(std::size_t)> &work) const {
  if (count == 0) return;
  const auto pieces = std::make_shared<Pieces>(count, work);
  const std::size_t offered = std::min<std::size_t>(helpers_, count - 1);
  for (std::size_t h = 0; h < offered; ++h) post_([pieces] { pieces->take(); });
  pieces->take();
  std::unique_lock<std::mutex> lock(pieces->mutex);
  pieces->allDone.wait(lock, [&] { return pieces->done == count; });
}
