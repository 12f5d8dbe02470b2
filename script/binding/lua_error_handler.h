#pragma once
// Where the failures of a Lua state go: the error handler kept with the state
// and the panic function that reports errors raised outside any protected
// call.

#include <lua.hpp>
#include <string_view>

// A handler receives the Lua status code and the error text. The program's
// own handler ends the process; one that returns lets the failed call end
// without results.
struct LuaErrorHandler {
  void (*function)(void *context, int status, std::string_view message);
  void *context;
};

// Installs the handler of the state, replacing any earlier one. The handler
// is kept in a userdata in the registry, made on first use.
void setLuaErrorHandler(lua_State *L, LuaErrorHandler handler);

// Passes a failure to the state's handler. Before any handler is installed
// the default one writes the text and a newline to standard error.
void reportLuaError(lua_State *L, int status, std::string_view message);

// The error text of a failed call: the error value on top of the stack when
// it is a string, else "unknown error" (numbers and tables included). The
// view is valid while that value stays on the stack.
std::string_view luaErrorText(lua_State *L);

// The panic function: passes the state's status and the error text to the
// installed handler, or, when there is none, writes
// "PANIC: unprotected error in call to Lua API (text)" to standard error.
// Lua ends the process when it returns.
int luaPanic(lua_State *L);
