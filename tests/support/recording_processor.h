#pragma once
// A test double for the script host of the reading passes: it records every
// object it is shown, and its factory counts the processors made and
// destroyed (each stands for one init_function and one exit_function call).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/coordinates.h"
#include "script/element_id_span.h"
#include "script/osm_tag_list.h"

struct ShownObject {
  char kind;  // 'n', 'w' or 'r'
  std::uint64_t id;
  LatpLon position{0, 0};            // nodes
  std::vector<std::uint64_t> ids;    // a way's nodes, a relation's outer ways
  std::vector<std::uint64_t> inner;  // a relation's inner ways
  std::vector<std::pair<std::string, std::string>> tags;
  std::uint64_t syntheticId = 0;  // relations: the id the reader gave their outputs
};

inline bool operator==(const ShownObject &a, const ShownObject &b) {
  return a.kind == b.kind && a.id == b.id && a.position == b.position && a.ids == b.ids && a.inner == b.inner &&
         a.tags == b.tags;
}

// What every processor of one factory saw, in one place.
struct ShownObjects {
  std::mutex mutex;
  std::vector<ShownObject> objects;
  std::set<std::uint64_t> failingWays;  // processWay throws std::out_of_range for these
  std::atomic<int> made{0};
  std::atomic<int> destroyed{0};
};

class RecordingProcessor {
 public:
  explicit RecordingProcessor(ShownObjects &shown) : shown_(shown) { ++shown_.made; }
  ~RecordingProcessor() { ++shown_.destroyed; }
  RecordingProcessor(const RecordingProcessor &) = delete;
  RecordingProcessor &operator=(const RecordingProcessor &) = delete;

  void processNode(std::uint64_t id, LatpLon position, const OsmTagList &tags) {
    ShownObject object{'n', id, position, {}, {}, copy(tags)};
    record(std::move(object));
  }
  void processWay(std::uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags) {
    record(ShownObject{'w', id, {0, 0}, {nodeIds.begin(), nodeIds.end()}, {}, copy(tags)});
    if (shown_.failingWays.count(id)) throw std::out_of_range("Could not find node of way " + std::to_string(id));
  }
  void processRelation(std::uint64_t id, ElementIdSpan outer, ElementIdSpan inner, const OsmTagList &tags) {
    record(ShownObject{'r', id, {0, 0}, {outer.begin(), outer.end()}, {inner.begin(), inner.end()}, copy(tags)});
  }
  void processRelation(std::uint64_t id, std::uint64_t syntheticId, ElementIdSpan outer, ElementIdSpan inner,
                       const OsmTagList &tags) {
    record(ShownObject{
        'r', id, {0, 0}, {outer.begin(), outer.end()}, {inner.begin(), inner.end()}, copy(tags), syntheticId});
  }

 private:
  static std::vector<std::pair<std::string, std::string>> copy(const OsmTagList &tags) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const OsmTag &tag : tags) out.emplace_back(std::string(tag.key), std::string(tag.value));
    return out;
  }
  void record(ShownObject object) {
    std::lock_guard<std::mutex> lock(shown_.mutex);
    shown_.objects.push_back(std::move(object));
  }
  ShownObjects &shown_;
};

class RecordingProcessorFactory {
 public:
  explicit RecordingProcessorFactory(ShownObjects &shown) : shown_(shown) {}
  std::unique_ptr<RecordingProcessor> makeProcessor() const { return std::make_unique<RecordingProcessor>(shown_); }

 private:
  ShownObjects &shown_;
};
