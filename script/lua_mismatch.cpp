#include "script/lua_mismatch.h"

namespace {

// Lua's name of the value's type, or the "__name" of a bound class.
void appendTypeName(lua_State *L, int index, std::string &text) {
  if (lua_type(L, index) == LUA_TUSERDATA && lua_checkstack(L, 2) && lua_getmetatable(L, index)) {
    // A raw read: a metamethod here could raise while the message is built.
    lua_pushliteral(L, "__name");
    lua_rawget(L, -2);
    std::size_t length = 0;
    const char *name = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (name) text.append(name, length);
    lua_pop(L, 2);
    if (name) return;
  }
  text += lua_typename(L, lua_type(L, index));
}

}  // namespace

void appendArgumentTypes(lua_State *L, std::string &text) {
  const int count = lua_gettop(L);
  for (int index = 1; index <= count; ++index) {
    if (index > 1) text += ',';
    appendTypeName(L, index, text);
  }
}

void buildArgumentMismatch(lua_State *L, const std::string &candidateLines, std::string &text) {
  text.assign("maybe...Argument mismatch:");
  appendArgumentTypes(L, text);
  text += "\t candidate is:\n";
  text += candidateLines;
}
