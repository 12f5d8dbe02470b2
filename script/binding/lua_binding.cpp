/*
 * Holds the single definition of the empty finalizer that method holders share.
 */
#include "script/binding/lua_binding.h"

int methodClosureGc(lua_State *) { return 0; }
