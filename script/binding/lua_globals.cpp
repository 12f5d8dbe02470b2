#include "script/binding/lua_globals.h"

#include <algorithm>

#include "script/binding/lua_error_handler.h"

LuaCallResults::LuaCallResults(LuaCallResults &&other) noexcept
    : caller_(other.caller_),
      callerTop_(other.callerTop_),
      holder_(other.holder_),
      first_(other.first_),
      count_(other.count_),
      status_(other.status_) {
  other.caller_ = nullptr;
}

LuaCallResults::~LuaCallResults() {
  if (!caller_) return;
  if (holder_ != caller_) lua_settop(holder_, 0);
  lua_settop(caller_, callerTop_);
}

LuaFunctionReference::LuaFunctionReference(lua_State *L, const char *globalName) : state_(L), reference_(LUA_REFNIL) {
  lua_getfield(L, LUA_GLOBALSINDEX, globalName);
  const int type = lua_type(L, -1);
  if (type == LUA_TFUNCTION) {
    reference_ = luaL_ref(L, LUA_REGISTRYINDEX);
    return;
  }
  lua_pop(L, 1);
  if (type != LUA_TNIL) reportLuaError(L, 0, "not function");
}

LuaFunctionReference::~LuaFunctionReference() { luaL_unref(state_, LUA_REGISTRYINDEX, reference_); }

namespace lua_detail {

namespace {

// Calls the function below the object on the stack (pushed by the caller)
// and makes the result view; a failure goes to the handler and leaves no
// results.
LuaCallResults protectedCall(lua_State *L, int top) {
  const int status = lua_pcall(L, 1, LUA_MULTRET, 0);
  if (status != 0) {
    reportLuaError(L, status, luaErrorText(L));
    lua_settop(L, top);
  }
  return LuaCallResults(L, top, L, top + 1, lua_gettop(L) - top, status);
}

// Resumes the coroutine with the object. The results stay on the coroutine's
// stack from index 1; ending the view empties it and cuts L back to callerTop.
LuaCallResults resumeThread(lua_State *L, int callerTop, lua_State *thread, ObjectPusher push, void *object) {
  const int status = lua_status(thread);
  lua_checkstack(thread, 1);
  push(thread, object);
  // A coroutine that has not started has its body at the bottom of its stack.
  const int passed = std::max(0, lua_gettop(thread) - (status == LUA_YIELD ? 0 : 1));
  const int resumed = lua_resume(thread, passed);
  if (resumed > LUA_YIELD) {
    reportLuaError(L, resumed, luaErrorText(thread));
    lua_settop(thread, 0);
  }
  return LuaCallResults(L, callerTop, thread, 1, lua_gettop(thread), resumed);
}

}  // namespace

LuaCallResults callGlobal(lua_State *L, const char *name, ObjectPusher push, void *object) {
  const int top = lua_gettop(L);
  lua_checkstack(L, 3);
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  switch (lua_type(L, -1)) {
    case LUA_TTHREAD:
      // The coroutine stays on this stack during the resume, so the collector
      // cannot take it if the script replaces the global meanwhile.
      return resumeThread(L, top, lua_tothread(L, -1), push, object);
    case LUA_TFUNCTION:
      lua_pop(L, 1);
      lua_getfield(L, LUA_GLOBALSINDEX, name);
      push(L, object);
      return protectedCall(L, top);
    default:
      lua_settop(L, top);
      reportLuaError(L, 0, " is not function or thread");
      return LuaCallResults(L, top, L, top + 1, 0, 0);
  }
}

LuaCallResults callFunctionRef(lua_State *L, int reference, ObjectPusher push, void *object) {
  const int top = lua_gettop(L);
  lua_checkstack(L, 2);
  lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
  push(L, object);
  return protectedCall(L, top);
}

LuaCallResults resumeWithProcessor(lua_State *L, lua_State *thread, ObjectPusher push, void *object) {
  return resumeThread(L, lua_gettop(L), thread, push, object);
}

}  // namespace lua_detail
