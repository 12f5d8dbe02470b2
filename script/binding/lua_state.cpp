#include "script/binding/lua_state.h"

#include <string>

#include "script/binding/lua_error_handler.h"
#include "script/binding/lua_errors.h"

namespace {

// os.exit would end the whole process from whichever worker runs the
// script, while the other workers still use the run's data, and leave no
// tile set and no message: in a processing script it fails as any other
// script error does. Raised from a C function, the message has no position.
int refuseExit(lua_State *L) { return luaL_error(L, "os.exit is not available in a processing script"); }

int openStandardLibraries(lua_State *L) {
  luaL_openlibs(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "os");
  lua_pushcfunction(L, refuseExit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);
  return 0;
}

}  // namespace

LuaStateHolder::LuaStateHolder() : state_(luaL_newstate()) {
  if (!state_) throw LuaStateError("not enough memory for a Lua state");
  lua_atpanic(state_, luaPanic);
  // Opened in protected mode, so that a failure comes back here instead of
  // reaching the panic function, which would end the process.
  if (lua_cpcall(state_, openStandardLibraries, nullptr) != 0) {
    const std::string message(luaErrorText(state_));
    lua_close(state_);
    throw LuaStateError(message);
  }
}

LuaStateHolder::~LuaStateHolder() { lua_close(state_); }
