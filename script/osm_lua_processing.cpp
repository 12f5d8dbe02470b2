#include "script/osm_lua_processing.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/attribute_store.h"
#include "core/config.h"
#include "core/invariant.h"
#include "core/run_failure.h"
#include "core/whole_line.h"
#include "script/binding/detail/guarded_call.h"
#include "script/binding/lua_error_handler.h"
#include "script/binding/lua_errors.h"
#include "script/binding/lua_globals.h"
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
    : elementStore_(elementStore),
      shapeStore_(shapeStore),
      attributeStore_(attributeStore),
      config_(config),
      layerTable_(layerTable),
      placement_(outputBuckets, config.basezoom) {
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
      case ScriptStep::callNodeFunction: callGlobal(L, "node_function", &processor); break;
      case ScriptStep::callWayFunction: callWayFunction(L, &processor); break;
      case ScriptStep::callRelationFunction: callGlobal(L, "way_function", &processor); break;
      case ScriptStep::readNodeKeys: collectNodeKeys(L, *call.nodeKeys); break;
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

bool OsmLuaProcessing::onObjectThread() {
  const std::thread::id thread = std::this_thread::get_id();
  if (objectThread_ == std::thread::id()) objectThread_ = thread;
  return objectThread_ == thread;
}

void OsmLuaProcessing::beginObject(ObjectKind kind, uint64_t id, const OsmTagList &tags) {
  GRAVELKIN_HOT_ASSERT(onObjectThread(), "a processor is shown its objects on one thread");
  throwIfScriptFailed();
  pendingOutputs_.clear();
  object_.begin(kind, id, tags);
}

void OsmLuaProcessing::endObject() noexcept {
  object_.clear();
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
  if (object_.kind == ObjectKind::none)
    throw std::logic_error("OSM methods work only on the object being processed, inside node_function or way_function");
}

void OsmLuaProcessing::processNode(uint64_t id, LatpLon position, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::node, id, tags);
  object_.nodeLon = position.lon;
  object_.nodeLatp = position.latp;
  runStep(ScriptStep::callNodeFunction);
  if (pendingOutputs_.empty()) return;
  internPendingAttributes();
  placement_.placeNode(object_.nodeLon, object_.nodeLatp, pendingOutputs_);
}

void OsmLuaProcessing::processWay(uint64_t id, ElementIdSpan nodeIds, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::way, id, tags);
  object_.wayNodeIds = nodeIds;
  object_.isClosed = !nodeIds.empty() && nodeIds.front() == nodeIds.back();
  runStep(ScriptStep::callWayFunction);
  if (pendingOutputs_.empty()) return;
  internPendingAttributes();
  placement_.placeWay(ensureLine(), pendingOutputs_);
}

void OsmLuaProcessing::processRelation(uint64_t id, ElementIdSpan outerWayIds, ElementIdSpan innerWayIds,
                                       const OsmTagList &tags) {
  processRelation(id, reserveSyntheticRelationIds(1), outerWayIds, innerWayIds, tags);
}

void OsmLuaProcessing::processRelation(uint64_t id, uint64_t syntheticId, ElementIdSpan outerWayIds,
                                       ElementIdSpan innerWayIds, const OsmTagList &tags) {
  ObjectScope scope(*this);
  beginObject(ObjectKind::relation, id, tags);
  object_.outputId = syntheticId;
  object_.outerWayIds = outerWayIds;
  object_.innerWayIds = innerWayIds;
  object_.isClosed = true;
  // Assembled before the script runs: a relation that an extract cut at its
  // edge is reported once and skipped, instead of failing whichever method
  // first asks for its geometry.
  try {
    ensureMultiPolygon();
  } catch (const std::out_of_range &missing) {
    writeWholeLine(stdout, "In relation " + std::to_string(object_.sourceId) + ": " + missing.what());
    return;
  }
  runStep(ScriptStep::callRelationFunction);
  if (pendingOutputs_.empty()) return;
  const GeoMultiPolygon &multiPolygon = ensureMultiPolygon();
  internPendingAttributes();
  placement_.placeRelation(multiPolygon, pendingOutputs_);
}

// Each output's attribute set is interned before the output is placed.
void OsmLuaProcessing::internPendingAttributes() {
  for (PendingOutput &output : pendingOutputs_)
    output.handle->replaceAttributes(attributeStore_.internBundle(output.bundle));
}

// ---------------------------------------------------------------------------
// Geometry caches

const GeoLine &OsmLuaProcessing::ensureLine() {
  if (object_.lineBuilt) return object_.line;
  GeoLine &line = object_.line;
  line.clear();
  if (object_.kind == ObjectKind::way) {
    elementStore_.linestringFromNodes(line, object_.wayNodeIds.begin(), object_.wayNodeIds.end());
  } else if (object_.kind == ObjectKind::relation) {
    const GeoMultiPolygon &multiPolygon = ensureMultiPolygon();
    if (!multiPolygon.empty()) {
      const GeoRing &outer = multiPolygon.front().outer();
      line.assign(outer.begin(), outer.end());
    }
  }
  object_.lineBuilt = true;
  return line;
}

const GeoPolygon &OsmLuaProcessing::ensurePolygon() {
  if (object_.polygonBuilt) return object_.polygon;
  const GeoLine &line = ensureLine();
  GeoPolygon &polygon = object_.polygon;
  polygon.inners().clear();
  polygon.outer().assign(line.begin(), line.end());
  boost::geometry::correct(polygon);
  object_.polygonBuilt = true;
  return polygon;
}

const GeoMultiPolygon &OsmLuaProcessing::ensureMultiPolygon() {
  if (object_.multiPolygonBuilt) return object_.multiPolygon;
  assembleCurrentMultiPolygon(object_.multiPolygon);
  object_.multiPolygonBuilt = true;
  return object_.multiPolygon;
}

void OsmLuaProcessing::assembleCurrentMultiPolygon(GeoMultiPolygon &out) const {
  out = elementStore_.assembleMultipolygon(object_.outerWayIds.begin(), object_.outerWayIds.end(),
                                           object_.innerWayIds.begin(), object_.innerWayIds.end());
}
