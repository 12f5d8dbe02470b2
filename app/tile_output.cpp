#include "app/tile_output.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "core/run_failure.h"
#include "output/shared_data.h"
#include "output/tile_assembly.h"
#include "output/work_sharing.h"

namespace {

// Batches start at these zooms' first tiles: above zoom 10 a tile is light
// enough that posting each one alone would cost more than writing it. But
// batches stay small: tiles in a batch are neighbours, a city centre's
// tiles cost a hundred times open sea's, and a batch of a thousand such
// neighbours ran on alone at the end of the pass while the other workers
// waited.
constexpr uint32_t kSingleTileZoomLimit = 10;
constexpr std::size_t kBatchAtZoom11 = 10;
constexpr std::size_t kBatchAtZoom12 = 32;
constexpr std::size_t kBatchFromZoom13 = 64;
// Batches still to come per worker when batches start to shrink: tiles
// differ in cost (a city centre against open sea), so each worker should
// take several of the last batches.
constexpr std::size_t kLastBatchesPerWorker = 4;

// What every batch of one pass shares.
struct PassProgress {
  std::mutex mutex;
  uint64_t written = 0;
  uint64_t highestZoom = 0;
  std::atomic<uint64_t> failed{0};
};

std::string tileName(const TileTask &task) {
  return std::to_string(task.zoom) + "/" + std::to_string(task.tile.x) + "/" + std::to_string(task.tile.y);
}

// Writes one tile; false when its output could not be stored. An exception
// is the end of the run: it is reported with the tile's name.
bool writeOneTile(const SharedData &shared, const TileSources &sources, const TileTask &task,
                  const WorkSharing &sharing) {
  try {
    const TileObjectList objects = gatherTileObjects(sources, task.tile, task.zoom);
    // Above the zooms of single-tile batches the workers have tiles enough.
    const WorkSharing *tileSharing = task.zoom <= kSingleTileZoomLimit ? &sharing : nullptr;
    return emitTile(shared, objects, task.tile, task.zoom, tileSharing);
  } catch (const std::exception &e) {
    reportRunFailure("Couldn't write tile " + tileName(task) + ": " + e.what());
  } catch (...) {
    reportRunFailure("Couldn't write tile " + tileName(task) + ": an unknown error");
  }
  return true;  // not a tile that failed to store: the run itself has failed
}

class TileBatchJob {
 public:
  TileBatchJob(const std::vector<TileTask> &tasks, const SharedData &shared, const TileSources &sources,
               const WorkSharing &sharing, PassProgress &progress, std::size_t first, std::size_t count)
      : tasks_(tasks),
        shared_(shared),
        sources_(sources),
        sharing_(sharing),
        progress_(progress),
        first_(first),
        count_(count) {}

  void operator()() const {
    for (std::size_t i = first_; i < first_ + count_; ++i) {
      if (runHasFailed()) return;
      if (!writeOneTile(shared_, sources_, tasks_[i], sharing_))
        progress_.failed.fetch_add(1, std::memory_order_relaxed);
    }
    if (runHasFailed()) return;
    reportProgress();
  }

 private:
  void reportProgress() const {
    std::lock_guard<std::mutex> lock(progress_.mutex);
    progress_.written += count_;
    const uint64_t lastZoom = tasks_[first_ + count_ - 1].zoom;
    if (lastZoom > progress_.highestZoom) progress_.highestZoom = lastZoom;
    std::cout << "Zoom level " << progress_.highestZoom << ", writing tile " << progress_.written << " of "
              << tasks_.size() << "               \r" << std::flush;
  }

  const std::vector<TileTask> &tasks_;
  const SharedData &shared_;
  const TileSources &sources_;
  const WorkSharing &sharing_;
  PassProgress &progress_;
  std::size_t first_;
  std::size_t count_;
};

}  // namespace

std::vector<TileTask> interleaveBatchedZooms(const std::vector<TileTask> &tasks) {
  // The nominal batches of the batched zooms, each with how far through its
  // zoom it starts.
  struct Run {
    std::size_t first, count;
    double place;
  };
  std::vector<Run> runs;
  std::size_t start = 0;
  while (start < tasks.size() && tasks[start].zoom <= kSingleTileZoomLimit) ++start;
  for (std::size_t zoomStart = start; zoomStart < tasks.size();) {
    const uint32_t zoom = tasks[zoomStart].zoom;
    std::size_t zoomEnd = zoomStart;
    while (zoomEnd < tasks.size() && tasks[zoomEnd].zoom == zoom) ++zoomEnd;
    const std::size_t size = tileBatchSize(zoom);
    for (std::size_t first = zoomStart; first < zoomEnd; first += size)
      runs.push_back(
          Run{first, std::min(size, zoomEnd - first), double(first - zoomStart) / double(zoomEnd - zoomStart)});
    zoomStart = zoomEnd;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.place < b.place; });
  std::vector<TileTask> ordered(tasks.begin(), tasks.begin() + std::ptrdiff_t(start));
  ordered.reserve(tasks.size());
  for (const Run &run : runs)
    ordered.insert(ordered.end(), tasks.begin() + std::ptrdiff_t(run.first),
                   tasks.begin() + std::ptrdiff_t(run.first + run.count));
  return ordered;
}

bool insideSourceTile(const TileTask &task, const SourceTile &source) {
  if (task.zoom < source.zoom) return false;
  const unsigned shift = task.zoom - source.zoom;
  return (uint32_t(task.tile.x) >> shift) == source.x && (uint32_t(task.tile.y) >> shift) == source.y;
}

bool meetsCropBox(const TileTask &task, const GeoBox &cropBox) {
  const GeoBox inset = TileBounds(task.tile, task.zoom).insetTileBox();
  return !(cropBox.min_corner().x() > inset.max_corner().x() || inset.min_corner().x() > cropBox.max_corner().x() ||
           cropBox.min_corner().y() > inset.max_corner().y() || inset.min_corner().y() > cropBox.max_corner().y());
}

std::vector<TileTask> listTileTasks(const TileSources &sources, const TileSelection &selection) {
  std::vector<TileTask> tasks;
  const std::vector<std::vector<TileXY>> keysByZoom =
      collectTileKeysByZoom(sources, selection.minzoom, selection.maxzoom);
  for (uint32_t zoom = selection.minzoom; zoom <= selection.maxzoom; ++zoom) {
    if (selection.sourceTile && zoom < selection.sourceTile->zoom) continue;
    for (const TileXY &tile : keysByZoom[zoom - selection.minzoom]) {
      const TileTask task{zoom, tile};
      if (selection.sourceTile && !insideSourceTile(task, *selection.sourceTile)) continue;
      if (selection.cropBox && !meetsCropBox(task, *selection.cropBox)) continue;
      tasks.push_back(task);
    }
  }
  return tasks;
}

std::size_t tileBatchSize(uint32_t zoom) {
  if (zoom <= kSingleTileZoomLimit) return 1;
  if (zoom == kSingleTileZoomLimit + 1) return kBatchAtZoom11;
  if (zoom == kSingleTileZoomLimit + 2) return kBatchAtZoom12;
  return kBatchFromZoom13;
}

std::size_t tileBatchSize(uint32_t zoom, std::size_t tilesLeft, unsigned workerCount) {
  // One worker has nothing to spread: it takes the batches in order.
  if (workerCount <= 1) return std::min(tileBatchSize(zoom), tilesLeft);
  const std::size_t spread = tilesLeft / (workerCount * kLastBatchesPerWorker);
  return std::min({tileBatchSize(zoom), std::max<std::size_t>(spread, 1), tilesLeft});
}

TilePassResult writeTiles(const SharedData &shared, const TileSources &sources, const std::vector<TileTask> &tasks,
                          unsigned workerCount) {
  PassProgress progress;
  {
    const unsigned workers = workerCount == 0 ? 1 : workerCount;
    // A tile that holds a whole region at a low zoom would otherwise keep
    // one worker busy long after the others have finished. Its pieces go
    // to helpers of their own: in the tile pool they would queue behind
    // every batch still to come. One worker has no helpers, and sharing
    // then never posts.
    std::optional<boost::asio::thread_pool> helpers;
    if (workers > 1) helpers.emplace(workers - 1);
    const WorkSharing sharing([&helpers](std::function<void()> job) { boost::asio::post(*helpers, std::move(job)); },
                              workers - 1);
    boost::asio::thread_pool pool(workers);
    const std::vector<TileTask> posted = workers > 1 ? interleaveBatchedZooms(tasks) : tasks;
    for (std::size_t start = 0; start < posted.size();) {
      const std::size_t count = tileBatchSize(posted[start].zoom, posted.size() - start, workerCount);
      boost::asio::post(pool, TileBatchJob(posted, shared, sources, sharing, progress, start, count));
      start += count;
    }
    pool.join();
  }
  return TilePassResult{progress.written, progress.failed.load()};
}
