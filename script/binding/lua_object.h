#pragma once
// The Lua value of a bound native object: a full userdata that holds an
// ObjectPointerWrapper (type tag and object address) and whose metatable is
// the class table of its class. The userdata never owns the object.

#include <cstddef>
#include <lua.hpp>
#include <new>

#include "script/binding/lua_errors.h"

namespace lua_keys {
// Private light-userdata keys: only their addresses matter.
inline const char bindingMarker = 0;  // metatable key whose string value marks a bound class
inline const char classRegistry = 0;  // registry key of the map class identity -> class table
}  // namespace lua_keys

// The identity of a bound class: one static object per class, so its address
// is unique to the class and can be pushed as a light userdata.
template <typename T>
inline const char classIdentity = 0;

// What every wrapper starts with. The type tag is the identity of the
// wrapped class, or null once the wrapper has been ended. It is only ever
// compared, never followed, so a userdata whose bytes did not come from us
// cannot make the receiver test read through a stray pointer.
struct ObjectWrapperBase {
  const void *typeTag;
};

// The wrapper of a borrowed object: two machine words.
template <typename T>
struct ObjectPointerWrapper : ObjectWrapperBase {
  T *object;
};
static_assert(sizeof(ObjectPointerWrapper<int>) == 2 * sizeof(void *), "a wrapper is two machine words");

// The value at index has a metatable that carries the binding marker.
inline bool hasBindingMarker(lua_State *L, int index) {
  if (!lua_getmetatable(L, index)) return false;
  lua_pushlightuserdata(L, const_cast<char *>(&lua_keys::bindingMarker));
  lua_rawget(L, -2);
  const bool marked = lua_type(L, -1) == LUA_TSTRING;
  lua_pop(L, 2);
  return marked;
}

// The wrapper at index when it is one of ours for some bound class and has
// not been ended: a full userdata of the wrapper's exact size, marked by its
// metatable, with a live tag. Anything else (a forged userdata, a table with
// the class table as metatable, an ended wrapper) gives null.
template <typename T>
ObjectPointerWrapper<T> *liveWrapperAt(lua_State *L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  if (lua_objlen(L, index) != sizeof(ObjectPointerWrapper<T>)) return nullptr;
  if (!hasBindingMarker(L, index)) return nullptr;
  auto *wrapper = static_cast<ObjectPointerWrapper<T> *>(lua_touserdata(L, index));
  return wrapper->typeTag != nullptr ? wrapper : nullptr;
}

// The object reachable from a wrapper of another bound class through a
// registered conversion. No conversion between bound classes is registered,
// so there is never one.
template <typename T>
T *lookupProcessorConversion(const ObjectWrapperBase &) {
  return nullptr;
}

// The receiver test on Lua argument 1: the bound object of class T, or null.
template <typename T>
T *receiverAt(lua_State *L, bool allowConversions) {
  ObjectPointerWrapper<T> *wrapper = liveWrapperAt<T>(L, 1);
  if (!wrapper) return nullptr;
  if (wrapper->typeTag == &classIdentity<T>) return wrapper->object;
  return allowConversions ? lookupProcessorConversion<T>(*wrapper) : nullptr;
}

template <typename T>
bool isProcessorArgument(lua_State *L, bool allowConversions) {
  return receiverAt<T>(L, allowConversions) != nullptr;
}

template <typename T>
T &getProcessorArgument(lua_State *L) {
  T *object = receiverAt<T>(L, true);
  if (!object) throw LuaTypeMismatch();
  return *object;
}

template <typename T>
const T &getConstProcessorArgument(lua_State *L) {
  return getProcessorArgument<T>(L);
}

// Pushes the class table of T from the registry of class tables (nil when the
// class has not been bound in this state).
template <typename T>
void pushClassTable(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&lua_keys::classRegistry));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) {
    lua_pushlightuserdata(L, const_cast<char *>(&classIdentity<T>));
    lua_rawget(L, -2);
    lua_remove(L, -2);
  }
}

// Pushes a new userdata for the object (nil for null) and returns 1. Every
// call makes a new userdata, so two pushes of one object compare unequal.
template <typename T>
int pushProcessor(lua_State *L, T *object) {
  if (!object) {
    lua_pushnil(L);
    return 1;
  }
  void *memory = lua_newuserdata(L, sizeof(ObjectPointerWrapper<T>));
  auto *wrapper = new (memory) ObjectPointerWrapper<T>();
  wrapper->typeTag = &classIdentity<T>;
  wrapper->object = object;
  pushClassTable<T>(L);
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

// The "__gc" entry of the class table of T: ends the wrapper given as
// argument 1 and ignores anything that is not a live wrapper of T. The
// wrapper releases nothing; ending it only makes later receiver tests fail,
// so ending it twice changes nothing.
template <typename T>
int endObjectWrapper(lua_State *L) {
  ObjectPointerWrapper<T> *wrapper = liveWrapperAt<T>(L, 1);
  if (wrapper && wrapper->typeTag == &classIdentity<T>) wrapper->typeTag = nullptr;
  return 0;
}
