#include "script/current_object.h"

namespace {

// A stable insertion sort: an object has a handful of tags, often already
// in order, and std::stable_sort would take a buffer from the heap each time.
void sortTagsByKey(OsmTagList &tags) {
  for (std::size_t i = 1; i < tags.size(); ++i) {
    const OsmTag tag = tags[i];
    std::size_t j = i;
    for (; j > 0 && tag.key < tags[j - 1].key; --j) tags[j] = tags[j - 1];
    tags[j] = tag;
  }
}

}  // namespace

void CurrentObject::begin(ObjectKind objectKind, uint64_t id, const OsmTagList &objectTags) {
  clear();
  tags.assign(objectTags.begin(), objectTags.end());
  sortTagsByKey(tags);
  outputId = id;
  sourceId = id;
  kind = objectKind;
}

void CurrentObject::clear() noexcept {
  kind = ObjectKind::none;
  isClosed = false;
  queryFailureReported = false;
  outputId = sourceId = 0;
  nodeLon = nodeLatp = 0;
  wayNodeIds = outerWayIds = innerWayIds = ElementIdSpan();
  tags.clear();
  // The geometries keep their buffers; they are rebuilt before being read.
  lineBuilt = polygonBuilt = multiPolygonBuilt = false;
}
