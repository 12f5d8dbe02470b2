#include "script/binding/detail/protected_push.h"

namespace lua_detail {

namespace {

// Private registry keys: only their addresses matter.
const char kPushRunnerKey = 0;
const char kNameKeyKey = 0;

struct PushRequest {
  PushStep step;
  const void *value;
};

// The C function that lua_pcall runs: argument 1 is the request.
int runPushStep(lua_State *L) {
  const auto *request = static_cast<const PushRequest *>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  return request->step(L, request->value);
}

int pushNumberText(lua_State *L, const void *value) {
  lua_pushnumber(L, *static_cast<const lua_Number *>(value));
  lua_tolstring(L, -1, nullptr);
  return 1;
}

}  // namespace

int pushProtected(lua_State *L, PushStep step, const void *value) {
  const int top = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<char *>(&kPushRunnerKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_iscfunction(L, -1)) {
    // Defensive: every method closure comes from a class table, whose
    // building prepared the registry. Making the function here allocates
    // before any native object of the call needs clean-up.
    lua_pop(L, 1);
    lua_pushcfunction(L, runPushStep);
  }
  PushRequest request{step, value};
  lua_pushlightuserdata(L, &request);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) throw PendingLuaError();
  return lua_gettop(L) - top;
}

void numberToTextInPlace(lua_State *L, int index) {
  const lua_Number number = lua_tonumber(L, index);
  pushProtected(L, pushNumberText, &number);
  lua_replace(L, index);
}

void prepareBindingRegistry(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kPushRunnerKey));
  lua_pushcfunction(L, runPushStep);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, const_cast<char *>(&kNameKeyKey));
  lua_pushliteral(L, "__name");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

bool pushNameKey(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kNameKeyKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) == LUA_TSTRING) return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace lua_detail
