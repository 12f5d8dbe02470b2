#pragma once
// What the block decoder shows the script's objects to. The decoding is
// compiled once against this interface; the task's processor (the program's
// OsmLuaProcessing, or a recording double in tests) sits behind it.

#include <cstdint>

#include "core/coordinates.h"
#include "script/element_id_span.h"
#include "script/osm_tag_list.h"

class ElementSink {
 public:
  virtual ~ElementSink() = default;
  virtual void processNode(std::uint64_t id, LatpLon position, const OsmTagList &tags) = 0;
  virtual void processWay(std::uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags) = 0;
  virtual void processRelation(std::uint64_t id, std::uint64_t syntheticId, ElementIdSpan outerWayIds,
                               ElementIdSpan innerWayIds, const OsmTagList &tags) = 0;
};

// Any processor with those three calls, seen as an ElementSink.
template <typename Processor>
class ProcessorSink final : public ElementSink {
 public:
  explicit ProcessorSink(Processor &processor) : processor_(processor) {}
  void processNode(std::uint64_t id, LatpLon position, const OsmTagList &tags) override {
    processor_.processNode(id, position, tags);
  }
  void processWay(std::uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags) override {
    processor_.processWay(id, nodeIds, tags);
  }
  void processRelation(std::uint64_t id, std::uint64_t syntheticId, ElementIdSpan outerWayIds,
                       ElementIdSpan innerWayIds, const OsmTagList &tags) override {
    processor_.processRelation(id, syntheticId, outerWayIds, innerWayIds, tags);
  }

 private:
  Processor &processor_;
};
