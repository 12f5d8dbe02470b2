/*
 * Builds, re-attributes and deletes the objects that handles count, and prints their geometry
 * type.
 */
#include "core/output_object.h"

#include <utility>

std::ostream &operator<<(std::ostream &out, OutputGeometryType type) {
  switch (type) {
    case OutputGeometryType::POINT: return out << "OutputGeometryType::POINT";
    case OutputGeometryType::LINESTRING: return out << "OutputGeometryType::LINESTRING";
    case OutputGeometryType::POLYGON: return out << "OutputGeometryType::POLYGON";
  }
  return out;
}

// refCount starts at 0, so the first handle made from a new object raises it to 1.
OutputObject::OutputObject(OutputGeometryType type, uint8_t layer_, uint64_t id, const void *geometry_,
                           std::shared_ptr<AttributeBundle> attributes)
    : outputId(id), geometry(geometry_), geometryKind(type), layer(layer_), attributeSet(std::move(attributes)) {}

void OutputObject::replaceAttributes(std::shared_ptr<AttributeBundle> attributes) {
  // The old set is destroyed here if no other owner holds it.
  attributeSet = std::move(attributes);
}

void freeOutputObject(OutputObject *object) { delete object; }
