#pragma once
// The OpenStreetMap object a script host is showing its script, with the
// geometry built from it on first use. One value lives as long as its host
// and is reused from object to object: starting and ending an object keep
// the buffers, so an object costs no allocation once they have grown.

#include <cstdint>

#include "core/geometry.h"
#include "script/element_id_span.h"
#include "script/osm_tag_list.h"

enum class ObjectKind : uint8_t { none, node, way, relation };

struct CurrentObject {
  // Forgets the previous object and starts this one, its tags (views into
  // the caller's list) sorted by key.
  void begin(ObjectKind objectKind, uint64_t id, const OsmTagList &objectTags);
  // No object: `kind` is none and no borrowed list or tag view is kept.
  void clear() noexcept;

  // None outside an entry point and while the state closes; every script
  // method checks it before reading anything else of the object.
  ObjectKind kind = ObjectKind::none;
  bool isClosed = false;
  // A failed spatial test is reported once per object.
  bool queryFailureReported = false;
  uint64_t outputId = 0;  // the id given to the outputs (synthetic for relations)
  uint64_t sourceId = 0;  // the OSM id as read
  int32_t nodeLon = 0;
  int32_t nodeLatp = 0;
  // Borrowed for one entry point.
  ElementIdSpan wayNodeIds;
  ElementIdSpan outerWayIds;
  ElementIdSpan innerWayIds;
  OsmTagList tags;

  // In degrees (x = longitude, y = latp); each valid once its flag is set.
  GeoLine line;
  GeoPolygon polygon;
  GeoMultiPolygon multiPolygon;
  bool lineBuilt = false;
  bool polygonBuilt = false;
  bool multiPolygonBuilt = false;
};
