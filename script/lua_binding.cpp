/*
 * A Lua C function that does nothing and returns no values.
 */
#include "script/lua_binding.h"

int methodClosureGc(lua_State *) { return 0; }
