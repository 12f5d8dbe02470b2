/*
 * Turns the inflated bytes of a block into views that the decoders walk without copying. parse
 * must run first, since it collects the string table, the groups and the coordinate scale that the
 * other calls rely on. Each group then goes through GroupView::scan, which counts its members by
 * kind, and NodeKeyPositions::build marks the table entries that match listed node keys. Broken
 * input ends in PbfWireError.
 */
#include "readers/pbf_block_view.h"

#include <cmath>

using pbf_wire::MessageView;
namespace fields = pbf_fields;

void PrimitiveBlockView::parse(std::string_view bytes) {
  // One view object serves block after block, so everything is reset here; a block that omits its
  // granularity or offsets would otherwise inherit the previous block's scale.
  strings_.clear();
  groups_.clear();
  granularity_ = 100;
  latOffset_ = 0;
  lonOffset_ = 0;
  bool haveStringTable = false;
  MessageView message(bytes);
  while (message.next()) {
    switch (message.field()) {
      case fields::kBlockStringTable: {
        // A repeated message field that occurs twice is merged: entries add up.
        haveStringTable = true;
        MessageView table(message.bytes());
        while (table.next()) {
          if (table.field() == fields::kStringTableEntry)
            strings_.push_back(table.bytes());
          else
            table.skip();
        }
        break;
      }
      // Groups are only collected here, because the scale or string table they depend on may come
      // later in the message.
      case fields::kBlockGroup: groups_.push_back(message.bytes()); break;
      case fields::kBlockGranularity: granularity_ = message.int32(); break;
      case fields::kBlockLatOffset: latOffset_ = message.int64(); break;
      case fields::kBlockLonOffset: lonOffset_ = message.int64(); break;
      default: message.skip();
    }
  }
  if (!haveStringTable) throw PbfWireError("the PrimitiveBlock has no string table");
}

std::int64_t PrimitiveBlockView::findString(std::string_view text) const {
  for (std::size_t i = 0; i < strings_.size(); ++i)
    if (strings_[i] == text) return static_cast<std::int64_t>(i);
  return -1;
}

void PrimitiveBlockView::throwIndexBeyondTable(std::uint64_t index) const {
  // Printed as signed, so an index of 2^64 - 1 reads as -1.
  throw PbfWireError("string index " + std::to_string(static_cast<std::int64_t>(index)) +
                     " is beyond the string table of " + std::to_string(strings_.size()) + " entries");
}

std::int32_t PrimitiveBlockView::projectedLatp(std::int64_t lat7) {
  // Projection works in degrees, hence the division before and the multiplication after; the
  // fraction is dropped toward zero, so -12.7 becomes -12.
  return static_cast<std::int32_t>(
      std::trunc(projectLatitude(static_cast<double>(lat7) / kStoredPointScale) * kStoredPointScale));
}

void PrimitiveBlockView::throwCoordinateOverflow() {
  throw PbfWireError("a coordinate with the block's granularity and offset is beyond 64 bits");
}

GroupView GroupView::scan(std::string_view bytes) {
  GroupView group;
  group.bytes = bytes;
  MessageView message(bytes);
  while (message.next()) {
    switch (message.field()) {
      case fields::kGroupNodes:
        // The bytes are not needed yet, but reading them steps past the member and establishes
        // that it is a sub-message, which GroupMembers relies on later.
        message.bytes();
        ++group.plainNodeCount;
        group.kinds |= kindBit(PbfPass::Nodes);
        break;
      case fields::kGroupDense:
        group.dense = message.bytes();
        group.hasDense = true;
        group.kinds |= kindBit(PbfPass::Nodes);
        break;
      case fields::kGroupWays:
        message.bytes();
        ++group.wayCount;
        group.kinds |= kindBit(PbfPass::Ways);
        break;
      case fields::kGroupRelations:
        message.bytes();
        ++group.relationCount;
        group.kinds |= kindBit(PbfPass::Relations);
        break;
      default: message.skip();  // changesets and anything newer
    }
  }
  return group;
}

void NodeKeyPositions::build(const PrimitiveBlockView &block, const NodeKeySet &keys) {
  // Sized to this block's table, with the marks of the previous block cleared.
  marks_.assign(block.stringCount(), 0);
  count_ = 0;
  for (const std::string &key : keys) {
    const std::int64_t index = block.findString(key);
    if (index < 0) continue;
    marks_[static_cast<std::size_t>(index)] = 1;
    ++count_;
  }
}
