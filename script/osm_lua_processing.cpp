#include "script/osm_lua_processing.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/run_failure.h"
#include "script/detail/guarded_call.h"
#include "script/lua_error_handler.h"
#include "script/lua_errors.h"
#include "script/lua_globals.h"
#include "script/synthetic_relation_ids.h"
#include "store/element_store.h"
#include "store/tile_buckets.h"

namespace {

constexpr char kInitChunk[] = "if init_function~=nil then init_function() end";
constexpr char kExitChunk[] = "if exit_function~=nil then exit_function() end";

void forwardScriptError(void *processor, int status, std::string_view message) {
  static_cast<OsmLuaProcessing *>(processor)->onScriptError(status, message);
}

}  // namespace

// The steps that read or write the script's globals or call its functions.
// Each runs inside one protected call, so that an error raised by a
// metamethod of the globals table (or a memory error) comes back as a status
// instead of reaching the panic function, which would end the process.
enum class OsmLuaProcessing::ScriptStep : uint8_t {
  publishClassTable,
  readAttributeFunction,
  callNodeFunction,
  callWayFunction,
  callRelationFunction,
  readNodeKeys,
};

struct OsmLuaProcessing::ScriptCall {
  OsmLuaProcessing *processor;
  ScriptStep step;
  std::vector<std::string> *nodeKeys;
};

void OsmLuaProcessing::resetSyntheticIdsForTesting() { resetSyntheticRelationIdsForTesting(); }

OsmLuaProcessing::OsmLuaProcessing(ElementStore &elementStore, const Config &config, LayerTable &layerTable,
                                   const std::string &scriptPath, ShapeObjectStore &shapeStore,
                                   TileBuckets &outputBuckets, AttributeStore &attributeStore)
    : elementStore_(elementStore), shapeStore_(shapeStore), outputBuckets_(outputBuckets),
      attributeStore_(attributeStore), config_(config), layerTable_(layerTable) {
  try {
    scriptState_.emplace();
  } catch (const LuaStateError &failure) {
    onScriptError(0, failure.what());
    throw ScriptError(failure.what());
  }
  lua_State *L = luaState();
  setLuaErrorHandler(L, {forwardScriptError, this});
  try {
    loadScript(scriptPath);
    buildClassTable(L);
    lua_pushcfunction(L, runScriptStep);
    stepFunctionRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    runStep(ScriptStep::publishClassTable);
    runStep(ScriptStep::readAttributeFunction);
    runChunk(kInitChunk, "=init_function");
  } catch (...) {
    closeState();
    throw;
  }
}

OsmLuaProcessing::~OsmLuaProcessing() {
  if (!scriptFailed_) {
    try {
      runChunk(kExitChunk, "=exit_function");
    } catch (const ScriptError &) {
      // Reported through the run-wide latch already; a destructor cannot
      // throw, and the owner checks runHasFailed().
    }
  }
  closeState();
}

void OsmLuaProcessing::closeState() noexcept {
  // Methods that Lua runs while the state closes (a script's own "__gc")
  // find no current object and fail without reading anything else.
  endObject();
  scriptState_.reset();
}

void OsmLuaProcessing::onScriptError(int, std::string_view message) {
  if (scriptFailed_) return;  // one report per processor; the latch keeps one per run
  scriptFailed_ = true;
  failureMessage_.assign(message.data(), message.size());
  std::string line = "lua runtime error: ";
  line.append(message.data(), message.size());
  reportRunFailure(line);
}

void OsmLuaProcessing::throwIfScriptFailed() const {
  if (scriptFailed_) throw ScriptError(failureMessage_);
}

void OsmLuaProcessing::loadScript(const std::string &scriptPath) {
  lua_State *L = luaState();
  const int top = lua_gettop(L);
  int status = luaL_loadfile(L, scriptPath.c_str());
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status != 0) reportLuaError(L, status, luaErrorText(L));
  lua_settop(L, top);
  throwIfScriptFailed();
}

void OsmLuaProcessing::runChunk(const char *code, const char *name) {
  lua_State *L = luaState();
  const int top = lua_gettop(L);
  int status = luaL_loadbuffer(L, code, std::char_traits<char>::length(code), name);
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status != 0) reportLuaError(L, status, luaErrorText(L));
  lua_settop(L, top);
  throwIfScriptFailed();
}

void OsmLuaProcessing::runStep(ScriptStep step, std::vector<std::string> *nodeKeys) {
  lua_State *L = luaState();
  const int top = lua_gettop(L);
  ScriptCall call{this, step, nodeKeys};
  lua_rawgeti(L, LUA_REGISTRYINDEX, stepFunctionRef_);
  lua_pushlightuserdata(L, &call);
  const int status = lua_pcall(L, 1, 0, 0);
  if (status != 0) reportLuaError(L, status, luaErrorText(L));
  lua_settop(L, top);
  throwIfScriptFailed();
}

namespace {

// way_function is read just before each way and called if it is a function;
// it is held on the stack for the call rather than in a registry reference,
// which gives the same value without a registry slot per way. Calling nil
// fails with Lua's own message, so a script without way_function fails at
// its first way.
template <typename T>
void callWayFunction(lua_State *L, T *processor) {
  lua_getfield(L, LUA_GLOBALSINDEX, "way_function");
  const int type = lua_type(L, -1);
  if (type != LUA_TFUNCTION && type != LUA_TNIL) {
    lua_pop(L, 1);
    reportLuaError(L, 0, "not function");
    return;
  }
  pushProcessor(L, processor);
  const int status = lua_pcall(L, 1, 0, 0);
  if (status != 0) {
    reportLuaError(L, status, luaErrorText(L));
    lua_pop(L, 1);
  }
}

// Collects the values of node_keys; false (after reporting) when it is not
// a table of strings and numbers.
void collectNodeKeys(lua_State *L, std::vector<std::string> &keys) {
  lua_getfield(L, LUA_GLOBALSINDEX, "node_keys");
  if (!lua_istable(L, -1)) {
    reportLuaError(L, 0, "type mismatch");
    return;
  }
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      const std::string message =
          std::string("node_keys holds a value of type ") + lua_typename(L, type) + ", not a string or a number";
      reportLuaError(L, 0, message);
      return;
    }
    std::size_t length = 0;
    // lua_tolstring turns a number into its text in place: the value is a
    // copy on the stack, so the key that lua_next needs stays untouched.
    const char *text = lua_tolstring(L, -1, &length);
    keys.emplace_back(text, length);
    lua_pop(L, 1);
  }
}

}  // namespace

int OsmLuaProcessing::runScriptStep(lua_State *L) {
  const auto &call = *static_cast<const ScriptCall *>(lua_touserdata(L, 1));
  OsmLuaProcessing &processor = *call.processor;
  lua_settop(L, 0);
  // No native exception may leave this frame: it becomes a Lua error.
  return lua_detail::invokeStepGuarded(L, [&] {
    switch (call.step) {
      case ScriptStep::publishClassTable:
        pushClassTable<OsmLuaProcessing>(L);
        lua_setfield(L, LUA_GLOBALSINDEX, "OSM");
        break;
      case ScriptStep::readAttributeFunction:
        lua_getfield(L, LUA_GLOBALSINDEX, "attribute_function");
        processor.hasAttributeFunction_ = lua_toboolean(L, -1) != 0;
        break;
      case ScriptStep::callNodeFunction:
        callGlobal(L, "node_function", &processor);
        break;
      case ScriptStep::callWayFunction:
        callWayFunction(L, &processor);
        break;
      case ScriptStep::callRelationFunction:
        callGlobal(L, "way_function", &processor);
        break;
      case ScriptStep::readNodeKeys:
        collectNodeKeys(L, *call.nodeKeys);
        break;
    }
  });
}

std::vector<std::string> OsmLuaProcessing::readNodeKeys() {
  throwIfScriptFailed();
  std::vector<std::string> keys;
  runStep(ScriptStep::readNodeKeys, &keys);
  return keys;
}

// ---------------------------------------------------------------------------
// Objects

namespace {

void writeLine(std::FILE *stream, const std::string &line) {
  // One write per line, so lines of different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stream);
}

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

void OsmLuaProcessing::beginObject(ObjectKind kind, uint64_t id, const OsmTagList &tags) {
  throwIfScriptFailed();
  pendingOutputs_.clear();
  lineValid_ = polygonValid_ = multiPolygonValid_ = false;
  queryFailureReported_ = false;
  objectTags_.assign(tags.begin(), tags.end());
  sortTagsByKey(objectTags_);
  currentId_ = id;
  sourceId_ = id;
  currentWayNodeIds_ = outerWayIds_ = innerWayIds_ = ElementIdSpan();
  kind_ = kind;
}

void OsmLuaProcessing::endObject() noexcept {
  kind_ = ObjectKind::none;
  currentWayNodeIds_ = outerWayIds_ = innerWayIds_ = ElementIdSpan();
  objectTags_.clear();
  // Outputs are released now; bundles that no output kept are reused.
  for (PendingOutput &output : pendingOutputs_) {
    if (output.bundle && output.bundle.use_count() == 1) {
      output.bundle->clear();
      try {
        spareBundles_.push_back(std::move(output.bundle));
      } catch (...) {
        // losing a spare costs one allocation later, nothing else
      }
    }
  }
  pendingOutputs_.clear();
  placements_.clear();
}

// Ends the current object on every way out of an entry point, so that no
// borrowed list or tag view outlives the call.
class OsmLuaProcessing::ObjectScope {
 public:
  explicit ObjectScope(OsmLuaProcessing &processor) : processor_(processor) {}
  ~ObjectScope() { processor_.endObject(); }
  ObjectScope(const ObjectScope &) = delete;
  ObjectScope &operator=(const ObjectScope &) = delete;

 private:
  OsmLuaProcessing &processor_;
};

void OsmLuaProcessing::requireCurrentObject() const {
  if (kind_ == ObjectKind::none)
    throw std::logic_error("OSM methods work only on the object being processed, inside node_function or way_function");
}

void OsmLuaProcessing::processNode(uint64_t id, LatpLon position, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::node, id, tags);
  nodeLon_ = position.lon;
  nodeLatp_ = position.latp;
  runStep(ScriptStep::callNodeFunction);
  if (!pendingOutputs_.empty()) placeNodeOutputs();
}

void OsmLuaProcessing::processWay(uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::way, id, tags);
  currentWayNodeIds_ = nodeIds;
  objectIsClosed_ = !nodeIds.empty() && nodeIds.front() == nodeIds.back();
  runStep(ScriptStep::callWayFunction);
  if (!pendingOutputs_.empty()) placeWayOutputs();
}

void OsmLuaProcessing::processRelation(uint64_t id, ElementIdSpan outerWayIds, ElementIdSpan innerWayIds,
                                       const OsmTagList &tags) {
  processRelation(id, reserveSyntheticRelationIds(1), outerWayIds, innerWayIds, tags);
}

void OsmLuaProcessing::processRelation(uint64_t id, uint64_t syntheticId, ElementIdSpan outerWayIds,
                                       ElementIdSpan innerWayIds, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::relation, id, tags);
  currentId_ = syntheticId;
  outerWayIds_ = outerWayIds;
  innerWayIds_ = innerWayIds;
  objectIsClosed_ = true;
  // Assembled before the script runs: a relation that an extract cut at its
  // edge is reported once and skipped, instead of failing whichever method
  // first asks for its geometry.
  try {
    ensureMultiPolygon();
  } catch (const std::out_of_range &missing) {
    writeLine(stdout, "In relation " + std::to_string(sourceId_) + ": " + missing.what() + "\n");
    return;
  }
  runStep(ScriptStep::callRelationFunction);
  if (!pendingOutputs_.empty()) placeRelationOutputs();
}

// ---------------------------------------------------------------------------
// Tile placement

void OsmLuaProcessing::internPendingAttributes() {
  for (PendingOutput &output : pendingOutputs_) output.handle->replaceAttributes(attributeStore_.internBundle(output.bundle));
}

void OsmLuaProcessing::appendToTile(TileXY tile, const OutputObjectHandle &handle) {
  placements_.emplace_back(tile, handle.get());
}

// Every placement of the object goes into the tile index under one lock.
void OsmLuaProcessing::flushPlacements() {
  outputBuckets_.insertAll(placements_);
  placements_.clear();
}

void OsmLuaProcessing::placeCentroidPoint(const PendingOutput &output) {
  const GeoPoint degrees = storedPointDegrees(*static_cast<const GeoPoint *>(output.handle->geometry));
  appendToTile(tileOfPoint(degrees.x(), degrees.y(), config_.basezoom), output.handle);
}

void OsmLuaProcessing::placeNodeOutputs() {
  internPendingAttributes();
  const TileXY tile = tileOfPoint(nodeLon_ / kStoredPointScale, nodeLatp_ / kStoredPointScale, config_.basezoom);
  for (const PendingOutput &output : pendingOutputs_) appendToTile(tile, output.handle);
  flushPlacements();
}

void OsmLuaProcessing::placeWayOutputs() {
  internPendingAttributes();
  const int zoom = int(config_.basezoom);
  const GeoLine &line = ensureLine();
  tiles_.clear();
  addTilesAlongLine(line, zoom, tiles_);
  bool hasPolygon = false, hasLine = false;
  for (const PendingOutput &output : pendingOutputs_) {
    if (output.handle->geometryKind == OutputGeometryType::POINT) placeCentroidPoint(output);
    hasPolygon |= output.handle->geometryKind == OutputGeometryType::POLYGON;
    hasLine |= output.handle->geometryKind == OutputGeometryType::LINESTRING;
  }
  if (hasLine) appendToTiles(tiles_, OutputGeometryType::LINESTRING);
  if (hasPolygon && !tiles_.empty()) {
    // A polygon's area includes the closing edge of an open way: the
    // repaired polygon is closed even where the open line never went.
    const GeoPoint &first = line.front(), &last = line.back();
    addTilesBetween(tileOfPoint(last.x(), last.y(), unsigned(zoom)),
                    tileOfPoint(first.x(), first.y(), unsigned(zoom)), tiles_);
    fillTileColumns(tiles_);
    appendToTiles(tiles_, OutputGeometryType::POLYGON);
  }
  flushPlacements();
}

void OsmLuaProcessing::appendToTiles(const TileSet &tiles, OutputGeometryType type) {
  for (TileXY tile : tiles) {
    for (const PendingOutput &output : pendingOutputs_)
      if (output.handle->geometryKind == type) appendToTile(tile, output.handle);
  }
}

void OsmLuaProcessing::addTilesOfMultiPolygon(const GeoMultiPolygon &multiPolygon, TileSet &tiles) {
  // Columns are filled per polygon: two polygons far apart must not get the
  // tiles between them.
  const int zoom = int(config_.basezoom);
  for (const GeoPolygon &polygon : multiPolygon) {
    polygonTiles_.clear();
    addTilesAlongLine(polygon.outer(), zoom, polygonTiles_);
    fillTileColumns(polygonTiles_);
    tiles.insert(polygonTiles_.begin(), polygonTiles_.end());
  }
}

void OsmLuaProcessing::placeRelationOutputs() {
  tiles_.clear();
  addTilesOfMultiPolygon(ensureMultiPolygon(), tiles_);
  internPendingAttributes();
  for (const PendingOutput &output : pendingOutputs_)
    if (output.handle->geometryKind == OutputGeometryType::POINT) placeCentroidPoint(output);
  appendToTiles(tiles_, OutputGeometryType::LINESTRING);
  appendToTiles(tiles_, OutputGeometryType::POLYGON);
  flushPlacements();
}

// ---------------------------------------------------------------------------
// Geometry caches

const GeoLine &OsmLuaProcessing::ensureLine() {
  if (lineValid_) return cachedLine_;
  cachedLine_.clear();
  if (kind_ == ObjectKind::way) {
    elementStore_.linestringFromNodes(cachedLine_, currentWayNodeIds_.begin(), currentWayNodeIds_.end());
  } else if (kind_ == ObjectKind::relation) {
    const GeoMultiPolygon &multiPolygon = ensureMultiPolygon();
    if (!multiPolygon.empty()) {
      const GeoRing &outer = multiPolygon.front().outer();
      cachedLine_.assign(outer.begin(), outer.end());
    }
  }
  lineValid_ = true;
  return cachedLine_;
}

const GeoPolygon &OsmLuaProcessing::ensurePolygon() {
  if (polygonValid_) return cachedPolygon_;
  const GeoLine &line = ensureLine();
  cachedPolygon_.inners().clear();
  cachedPolygon_.outer().assign(line.begin(), line.end());
  boost::geometry::correct(cachedPolygon_);
  polygonValid_ = true;
  return cachedPolygon_;
}

const GeoMultiPolygon &OsmLuaProcessing::ensureMultiPolygon() {
  if (multiPolygonValid_) return cachedMultiPolygon_;
  assembleCurrentMultiPolygon(cachedMultiPolygon_);
  multiPolygonValid_ = true;
  return cachedMultiPolygon_;
}

void OsmLuaProcessing::assembleCurrentMultiPolygon(GeoMultiPolygon &out) const {
  out = elementStore_.assembleMultipolygon(outerWayIds_.begin(), outerWayIds_.end(), innerWayIds_.begin(),
                                          innerWayIds_.end());
}
