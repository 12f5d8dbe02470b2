#pragma once
// One feature to be written into the tiles, and the counted handle through
// which the tile index, the shape store and the tile writers share it.

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <memory>
#include <ostream>

#include "core/attribute_bundle.h"

// How OutputObject::geometry is read. Not the vector tile GeomType numbers.
enum class OutputGeometryType : uint8_t { POINT = 0, LINESTRING = 1, POLYGON = 2 };

// "OutputGeometryType::POINT" and so on; an unknown value prints nothing.
std::ostream &operator<<(std::ostream &out, OutputGeometryType type);

class OutputObject {
 public:
  // The geometry is not owned: it lives in a geometry pool of the element
  // store for the whole run. For POINT it is a GeoPoint scaled by 1e7, for
  // LINESTRING a StoredLinestring, for POLYGON a StoredMultiPolygon.
  OutputObject(OutputGeometryType type, uint8_t layer, uint64_t id, const void *geometry,
               std::shared_ptr<AttributeBundle> attributes);
  OutputObject(const OutputObject &) = delete;
  OutputObject &operator=(const OutputObject &) = delete;

  // Points the object at an (interned) set and lets go of the previous one.
  void replaceAttributes(std::shared_ptr<AttributeBundle> attributes);

  uint64_t outputId;
  const void *geometry;
  OutputGeometryType geometryKind;
  uint8_t layer;
  int8_t z_order = 0;
  // A whole byte, so that every zoom 0..16 fits.
  uint8_t minimumZoom = 0;
  // Live handles; changed only through OutputObjectHandle.
  std::atomic<uint32_t> refCount{0};
  std::shared_ptr<AttributeBundle> attributeSet;
};

// Releases the attribute set and frees the object (never the geometry).
// Called by the handle that drops the last count.
void freeOutputObject(OutputObject *object);

// The intrusive count lives in the object, so a handle is one pointer.
inline void intrusive_ptr_add_ref(OutputObject *object) { object->refCount.fetch_add(1, std::memory_order_relaxed); }
inline void intrusive_ptr_release(OutputObject *object) {
  // acq_rel: every write made through other handles is visible to the
  // thread that frees the object.
  if (object->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) freeOutputObject(object);
}

using OutputObjectHandle = boost::intrusive_ptr<OutputObject>;
