#pragma once
// Lua calls of the binding that may raise while native objects of a method
// call are alive. Pushing a string or a table lets the collector take a
// step, a step may run a script's "__gc" metamethod, and that may raise (Lua
// 5.1 runs it unprotected); a Lua error is a longjmp, which would skip the
// destructors of the call's native frames. So those pushes run in protected
// mode, and a failure comes back as a C++ exception that unwinds the native
// frames before the binding raises the Lua error again.

#include <lua.hpp>

namespace lua_detail {

// Thrown when a protected push raised. The Lua error value is then on top of
// the stack and must be raised again once the native frames are gone. Not a
// std::exception, so no handler of native failures mistakes it for one.
struct PendingLuaError {};

// Pushes values from value and returns how many it pushed; may raise a Lua
// error, never a C++ exception.
using PushStep = int (*)(lua_State *L, const void *value);

// Runs step(L, value) in protected mode and returns the number of values it
// left on top of the stack. Throws PendingLuaError when it raised. Needs two
// free stack slots (Lua leaves a C function at least 20 above its arguments).
int pushProtected(lua_State *L, PushStep step, const void *value);

// Replaces the number at index by Lua's text for it (as lua_tolstring would,
// which allocates the text) in protected mode. Throws PendingLuaError.
void numberToTextInPlace(lua_State *L, int index);

// Makes what the binding keeps in the registry of L: the function that runs
// protected pushes and the string "__name". Called while a class table is
// built, outside any method call; calling it again changes nothing.
void prepareBindingRegistry(lua_State *L);

// Pushes the string "__name" kept in the registry, which allocates nothing
// and so cannot raise. Pushes nothing and returns false in a state whose
// registry was never prepared.
bool pushNameKey(lua_State *L);

}  // namespace lua_detail
