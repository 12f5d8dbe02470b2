#pragma once
// Independent pieces of one tile's work run on the tile writers' idle
// workers as well as on the worker that owns the tile. The owner takes
// pieces itself until none are left, so it never waits on a busy pool; the
// helpers it offers to the pool take pieces only while some are left.

#include <cstddef>
#include <functional>

class WorkSharing {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // post hands a job to the pool; at most helpers jobs are offered per call
  // of forEach.
  WorkSharing(Post post, unsigned helpers) : post_(std::move(post)), helpers_(helpers) {}

  // Runs work(i) for every i in [0, count) and returns when all have run.
  // work must not throw: a piece that fails keeps its failure for the
  // owner to deal with in order.
  void forEach(std::size_t count, const std::function<void(std::size_t)> &work) const;

 private:
  Post post_;
  unsigned helpers_;
};
