#include "script/binding/lua_mismatch.h"

#include "script/binding/detail/protected_push.h"

namespace {

// Lua's name of the value's type, or the "__name" of a bound class. Uses two
// stack slots, which Lua leaves free above a C function's arguments even at
// its stack limit, and pushes nothing that allocates, so building the text
// cannot raise.
void appendTypeName(lua_State *L, int index, std::string &text) {
  if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    bool named = false;
    if (lua_detail::pushNameKey(L)) {
      // A raw read: a metamethod here could raise while the message is built.
      lua_rawget(L, -2);
      if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char *name = lua_tolstring(L, -1, &length);
        text.append(name, length);
        named = true;
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (named) return;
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
