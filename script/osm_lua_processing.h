#pragma once
// The host of the user's tag-processing script: one Lua state that is shown
// one OpenStreetMap object at a time. The script reads the object through
// the methods below and creates outputs with Layer and LayerAsCentroid; after
// the script returns, the outputs' attribute sets are interned and each
// output is listed in the OSM tile index under the base-zoom tiles it
// belongs to.
//
// Calling order: construct; any number of processNode, processWay and
// processRelation calls, one at a time, on one thread (outside Release builds
// checked: the thread of the first is the thread of all); destroy. A block
// task builds its own processor, so each task has its own Lua state and the
// script's globals, init_function and exit_function are per task.
//
// Script errors (see script/script_error.h): the constructor, the three
// entry points and readNodeKeys throw ScriptError once the script has failed
// (a load or syntax error, an error in the main chunk, in init_function,
// node_function or way_function, a method's failure that the script did not
// catch, a node_keys that is not a list of strings and numbers). The failure
// has been reported by then, through the run-wide latch, as
// "lua runtime error: " and the message. A processor that failed throws
// ScriptError from every later entry point without calling the script. The
// destructor never throws: an error in exit_function is only reported, so
// whoever destroys a processor checks runHasFailed() afterwards. Nothing of
// the script's failure ever ends the process here.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/attribute_bundle.h"
#include "core/coordinates.h"
#include "core/geometry.h"
#include "core/output_object.h"
#include "script/binding/lua_state.h"
#include "script/current_object.h"
#include "script/element_id_span.h"
#include "script/osm_tag_list.h"
#include "script/pending_output.h"
#include "script/script_error.h"
#include "script/tile_placement.h"

class AttributeStore;
class Config;
class ElementStore;
class LayerTable;
class ShapeObjectStore;
class TileBuckets;

class OsmLuaProcessing {
 public:
  // Creates the Lua state, runs the script's main chunk (OSM is nil while it
  // runs), publishes the class table as the global OSM, notes whether
  // attribute_function exists and runs init_function. Throws ScriptError when
  // any of this fails in the script.
  OsmLuaProcessing(ElementStore &elementStore, const Config &config, LayerTable &layerTable,
                   const std::string &scriptPath, ShapeObjectStore &shapeStore, TileBuckets &outputBuckets,
                   AttributeStore &attributeStore);
  // Runs exit_function (unless this processor's script already failed), then
  // closes the Lua state before any other member goes.
  ~OsmLuaProcessing();
  OsmLuaProcessing(const OsmLuaProcessing &) = delete;
  OsmLuaProcessing &operator=(const OsmLuaProcessing &) = delete;

  // One node that carries a node_keys key: node_function, then its outputs
  // go into the node's base-zoom tile.
  void processNode(uint64_t id, LatpLon position, const OsmTagList &tags);
  // One way (the id list is borrowed for the call): way_function, then lines
  // and points go into the tiles along the way, polygons into those tiles
  // (the closing edge of an open way included) with each column filled, and
  // a centroid point into the one tile that holds it.
  void processWay(uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags);
  // One multipolygon relation (lists borrowed for the call). Its multipolygon
  // is assembled first; when a member way is missing, "In relation <id>:
  // <message>" goes to standard output and the script is not called. Its
  // outputs carry a synthetic id from one run-wide counter and go into the
  // filled area of each outer ring (a centroid point into its one tile).
  void processRelation(uint64_t id, ElementIdSpan outerWayIds, ElementIdSpan innerWayIds, const OsmTagList &tags);
  // The same with the synthetic id given: the reader gives each relation
  // the id of its position in a range it reserved from the same counter
  // (script/synthetic_relation_ids.h), so that the ids do not depend on
  // which task reached which relation first.
  void processRelation(uint64_t id, uint64_t syntheticId, ElementIdSpan outerWayIds, ElementIdSpan innerWayIds,
                       const OsmTagList &tags);

  // The values of the script's global node_keys (strings as they are,
  // numbers as Lua writes them). Throws ScriptError when node_keys is not a
  // table or holds any other kind of value.
  std::vector<std::string> readNodeKeys();

  // The script defines a global attribute_function (tested once, at
  // construction).
  bool hasAttributeFunction() const { return hasAttributeFunction_; }

  // The Lua state, for the shapefile reader's attribute_function calls. A
  // failed call there is reported with reportLuaError(state, status, text),
  // which reaches this processor's handler; the caller then calls
  // throwIfScriptFailed().
  lua_State *luaState() const { return scriptState_->get(); }
  bool scriptFailed() const { return scriptFailed_; }
  void throwIfScriptFailed() const;

  // The error handler installed in the state: reports the first failure of
  // this processor to the run-wide latch and marks the processor failed.
  void onScriptError(int status, std::string_view message);

  // The first synthetic relation id of the next run is 2^64 - 2 again.
  static void resetSyntheticIdsForTesting();

  // Methods the script calls on the object it is given (through the class
  // table OSM). Each fails as a script error when called outside an entry
  // point, for instance from exit_function through a kept object.
  std::string Id() const;
  bool Holds(const std::string &key) const;
  std::string Find(const std::string &key) const;
  std::vector<std::string> FindIntersecting(const std::string &layerName);
  bool Intersects(const std::string &layerName);
  std::vector<std::string> FindCovering(const std::string &layerName);
  bool CoveredBy(const std::string &layerName);
  bool IsClosed() const;
  double Area();
  double AreaIntersecting(const std::string &layerName);
  double Length();
  std::vector<double> Centroid();
  void Layer(const std::string &layerName, bool area);
  void LayerAsCentroid(const std::string &layerName);
  void Attribute(const std::string &key, const std::string &value);
  void Attribute(const std::string &key, const std::string &value, int8_t minZoom);
  void AttributeNumeric(const std::string &key, double value);
  void AttributeNumeric(const std::string &key, double value, int8_t minZoom);
  void AttributeBoolean(const std::string &key, bool value);
  void AttributeBoolean(const std::string &key, bool value, int8_t minZoom);
  void MinZoom(uint32_t zoom);
  void ZOrder(int32_t zOrder);

  // Makes the class table in L (the 20 entries of the script interface) and
  // leaves the stack as it found it.
  static void buildClassTable(lua_State *L);

 private:
  enum class ScriptStep : uint8_t;
  struct ScriptCall;
  class ObjectScope;
  static int runScriptStep(lua_State *L);

  // Construction and the protected steps.
  void loadScript(const std::string &scriptPath);
  void runChunk(const char *code, const char *name);
  void runStep(ScriptStep step, std::vector<std::string> *nodeKeys = nullptr);
  void closeState() noexcept;

  // Per object.
  // Records the thread of the first object; true while every later one
  // comes on the same thread.
  bool onObjectThread();
  void beginObject(ObjectKind kind, uint64_t id, const OsmTagList &tags);
  void endObject() noexcept;
  void requireCurrentObject() const;
  const OsmTag *findTag(const std::string &key) const;
  void internPendingAttributes();

  // The current object's geometry in degrees (x = longitude, y = latp),
  // built on first use and reused until the next object.
  const GeoLine &ensureLine();
  const GeoPolygon &ensurePolygon();
  const GeoMultiPolygon &ensureMultiPolygon();
  void assembleCurrentMultiPolygon(GeoMultiPolygon &out) const;

  // Whether a geometry that Layer is about to store stays (possibly
  // repaired in place) or is dropped.
  bool validateGeometry(const GeoPoint &point);
  bool validateGeometry(const GeoLine &line);
  bool validateGeometry(GeoMultiPolygon &multiPolygon);
  void reportInvalid(unsigned failureCode) const;

  // Method helpers.
  uint8_t layerIndexFor(const std::string &layerName, const char *method) const;
  GeoPoint scaledCentroid();
  void addOutput(OutputGeometryType type, uint8_t layer, const void *geometry);
  PendingOutput *lastOutput();
  void addAttribute(const std::string &key, vector_tile::Tile_Value &&value, int8_t minZoom, uint32_t kind);
  void recordAttributeKind(uint8_t layer, const std::string &key, uint32_t kind);
  const char *kindWord() const;
  static double sphericalArea(const GeoMultiPolygon &multiPolygon);
  static double sphericalArea(const GeoPolygon &polygon);

  // A failure of the geometry library (core/geometry_library_failure.h) on one
  // geometry: that output is dropped, or that candidate shape does not match,
  // with one line on standard error.
  void reportGeometryFailure(const char *method, const std::exception &failure) const;

  // Spatial queries (osm_lua_spatial_queries.cpp).
  template <typename Test>
  std::vector<uint32_t> queryCurrentObject(const std::string &layerName, bool once, Test &&test);
  template <typename Predicate>
  auto guardedTest(const char *method, Predicate &&predicate);
  void reportQueryFailure(const char *method, const std::exception &failure);
  std::vector<uint32_t> queryIntersecting(const char *method, const std::string &layerName, bool once);
  std::vector<uint32_t> queryCovering(const char *method, const std::string &layerName, bool once);

  ElementStore &elementStore_;
  // Held so that it can be closed first, before any other member goes: a
  // script can make Lua run its own functions (a "__gc" on the class table)
  // while the state closes.
  std::optional<LuaStateHolder> scriptState_;
  bool hasAttributeFunction_ = false;
  ShapeObjectStore &shapeStore_;
  AttributeStore &attributeStore_;
  const Config &config_;
  LayerTable &layerTable_;
  bool scriptFailed_ = false;
  std::string failureMessage_;

  // What the script is shown, and what it made of it; both reused from
  // object to object.
  CurrentObject object_;
  std::vector<PendingOutput> pendingOutputs_;
  TilePlacement placement_;
  // The attribute kinds this processor last wrote, per layer and key: the
  // shared maps are locked only when a kind changes.
  std::vector<std::unordered_map<std::string, uint32_t>> writtenKinds_;
  std::vector<std::shared_ptr<AttributeBundle>> spareBundles_;
  // The registry reference of the protected-step function.
  int stepFunctionRef_ = -1;
  // The thread of the first object: a Lua state runs on one thread at a time.
  std::thread::id objectThread_;
};
