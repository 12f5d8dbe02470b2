#include "script/lua_state.h"

#include <string>

#include "script/lua_error_handler.h"
#include "script/lua_errors.h"

namespace {

int openStandardLibraries(lua_State *L) {
  luaL_openlibs(L);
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
