#pragma once
// Reading protocol-buffer messages where they lie: a message is a run of
// (key, value) fields, and every length-delimited value (a sub-message, a
// string, a packed array) is handed out as a view into the same bytes. The
// block decoder reads an inflated PrimitiveBlock this way, so decoding a
// block allocates nothing per element.
//
// Every length and every varint is checked against the end of its view:
// malformed bytes raise PbfWireError, never a read out of range.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/invariant.h"

class PbfWireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace pbf_wire {

enum class WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// A varint is at most ten bytes; bits beyond the 64th are dropped.
inline std::uint64_t readVarint(const char *&cursor, const char *end) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; cursor != end; shift += 7) {
    const auto byte = static_cast<std::uint8_t>(*cursor++);
    if (shift < 64) value |= std::uint64_t(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
  throw PbfWireError("a varint runs past the end of its message");
}

inline std::int64_t zigzagDecode(std::uint64_t value) {
  return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

// The fields of one message, in the order they are stored.
class MessageView {
 public:
  explicit MessageView(std::string_view bytes) : cursor_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Moves to the next field; false at the end of the message.
  bool next() {
    if (cursor_ == end_) return false;
    const std::uint64_t key = readVarint(cursor_, end_);
    field_ = static_cast<std::uint32_t>(key >> 3);
    type_ = static_cast<WireType>(key & 7);
    if (field_ == 0) throw PbfWireError("a field has number 0");
    return true;
  }

  std::uint32_t field() const { return field_; }
  WireType type() const { return type_; }

  std::uint64_t varint() {
    expect(WireType::Varint);
    return readVarint(cursor_, end_);
  }
  std::int64_t int64() { return static_cast<std::int64_t>(varint()); }
  std::int32_t int32() { return static_cast<std::int32_t>(varint()); }
  std::int64_t sint64() { return zigzagDecode(varint()); }

  // A string, bytes, sub-message or packed array.
  std::string_view bytes() {
    expect(WireType::LengthDelimited);
    const std::uint64_t length = readVarint(cursor_, end_);
    if (length > std::uint64_t(end_ - cursor_)) throw PbfWireError("a field's length runs past the end of its message");
    const std::string_view value(cursor_, static_cast<std::size_t>(length));
    cursor_ += length;
    return value;
  }

  // Steps over the current field's value, whatever its type.
  void skip() {
    switch (type_) {
      case WireType::Varint: readVarint(cursor_, end_); return;
      case WireType::Fixed64: advance(8); return;
      case WireType::LengthDelimited: bytes(); return;
      case WireType::Fixed32: advance(4); return;
    }
    throw PbfWireError("field " + std::to_string(field_) + " has the unknown wire type " +
                       std::to_string(static_cast<unsigned>(type_)));
  }

 private:
  void expect(WireType type) const {
    if (type_ != type)
      throw PbfWireError("field " + std::to_string(field_) + " has wire type " +
                         std::to_string(static_cast<unsigned>(type_)) + ", not " +
                         std::to_string(static_cast<unsigned>(type)));
  }
  void advance(std::size_t n) {
    if (n > std::size_t(end_ - cursor_)) throw PbfWireError("a field runs past the end of its message");
    cursor_ += n;
  }

  const char *cursor_;
  const char *end_;
  std::uint32_t field_ = 0;
  WireType type_ = WireType::Varint;
};

// A packed array of varints, read in order. Its size is known up front:
// each value ends at the one byte below 0x80, and a view whose last byte
// ends its value holds only complete values, so reading at most size()
// values never passes the end.
class PackedVarints {
 public:
  PackedVarints() = default;
  explicit PackedVarints(std::string_view bytes) : cursor_(bytes.data()), end_(bytes.data() + bytes.size()) {
    if (!bytes.empty() && static_cast<std::uint8_t>(bytes.back()) >= 0x80)
      throw PbfWireError("a packed array ends inside a varint");
    for (const char byte : bytes) size_ += static_cast<std::uint8_t>(byte) < 0x80;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The next value; the caller reads at most size() of them.
  std::uint64_t next() {
    GRAVELKIN_HOT_ASSERT(cursor_ != end_, "a packed array is read at most size() times");
    return readVarint(cursor_, end_);
  }
  std::int64_t nextSigned() { return zigzagDecode(next()); }

 private:
  const char *cursor_ = nullptr;
  const char *end_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pbf_wire
