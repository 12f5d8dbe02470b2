#pragma once
// The owner of one Lua state with its standard libraries (os.exit replaced by
// a function that raises an error), the panic function of the binding and
// (once installed) its error handler.

#include <lua.hpp>

class LuaStateHolder {
 public:
  // Makes the state and opens the standard libraries. A failure while they
  // open closes the state and throws LuaStateError with Lua's text.
  LuaStateHolder();
  ~LuaStateHolder();
  LuaStateHolder(const LuaStateHolder &) = delete;
  LuaStateHolder &operator=(const LuaStateHolder &) = delete;

  lua_State *get() const { return state_; }

 private:
  lua_State *state_;
};
