/*
 * Keeps one handler per Lua state in that state's registry and routes failures to it. Setting and
 * reporting meet only through the registry entry, so states don't share handlers. Ordinary reports
 * and panics both look it up at the moment of failure and fall back to standard error.
 */
#include "script/binding/lua_error_handler.h"

#include <cstdio>
#include <string>

#include "core/whole_line.h"

namespace {

// Only the address serves as the registry key; the value is never read.
const char kErrorHandlerKey = 0;

void writeToStandardError(void *, int, std::string_view message) {
  writeWholeLine(stderr, std::string(message));
  std::fflush(stderr);
}

// The installed handler, or null. Needs two free stack slots.
const LuaErrorHandler *installedHandler(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kErrorHandlerKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const auto *handler = static_cast<const LuaErrorHandler *>(lua_touserdata(L, -1));
  lua_pop(L, 1);  // the registry keeps the userdata alive
  return handler;
}

}  // namespace

void setLuaErrorHandler(lua_State *L, LuaErrorHandler handler) {
  lua_pushlightuserdata(L, const_cast<char *>(&kErrorHandlerKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto *kept = static_cast<LuaErrorHandler *>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  // Later installs overwrite the same userdata in place. Only the context pointer is copied, so
  // its target must outlive its use here.
  if (!kept) {
    lua_pushlightuserdata(L, const_cast<char *>(&kErrorHandlerKey));
    kept = static_cast<LuaErrorHandler *>(lua_newuserdata(L, sizeof(LuaErrorHandler)));
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  *kept = handler;
}

void reportLuaError(lua_State *L, int status, std::string_view message) {
  // If the stack cannot grow, the lookup is skipped and the default writer still reports the text.
  const LuaErrorHandler *handler = lua_checkstack(L, 2) ? installedHandler(L) : nullptr;
  if (handler) {
    handler->function(handler->context, status, message);
  } else {
    writeToStandardError(nullptr, status, message);
  }
}

std::string_view luaErrorText(lua_State *L) {
  // Testing the exact type keeps lua_tolstring from converting a number on the stack in place.
  if (lua_type(L, -1) != LUA_TSTRING) return "unknown error";
  std::size_t length = 0;
  const char *text = lua_tolstring(L, -1, &length);
  return {text, length};
}

int luaPanic(lua_State *L) {
  const std::string_view message = luaErrorText(L);
  const LuaErrorHandler *handler = lua_checkstack(L, 2) ? installedHandler(L) : nullptr;
  if (handler) {
    handler->function(handler->context, lua_status(L), message);
  } else {
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%.*s)\n", static_cast<int>(message.size()),
                 message.data());
    std::fflush(stderr);
  }
  return 0;
}
