// A native failure inside a step that the host runs in Lua comes back as a
// Lua error with its own text; only a failed allocation reads as memory.
#include "script/binding/detail/guarded_call.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <stdexcept>
#include <string>

namespace {

int failsWithBadAlloc(lua_State *L) {
  return lua_detail::invokeStepGuarded(L, [] { throw std::bad_alloc(); });
}
int failsWithLengthError(lua_State *L) {
  return lua_detail::invokeStepGuarded(L, [] { throw std::length_error("vector::_M_realloc_insert"); });
}
int failsWithoutText(lua_State *L) {
  return lua_detail::invokeStepGuarded(L, [] { throw 7; });
}
int succeeds(lua_State *L) {
  return lua_detail::invokeStepGuarded(L, [L] { lua_pushliteral(L, "left on the stack"); });
}

// The status and the error text of a protected call of step.
std::pair<int, std::string> callStep(lua_CFunction step) {
  lua_State *L = luaL_newstate();
  lua_pushcfunction(L, step);
  const int status = lua_pcall(L, 0, 0, 0);
  std::string text = status != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_close(L);
  return {status, text};
}

}  // namespace

TEST(InvokeStepGuarded, ANativeFailureIsRaisedWithItsOwnText) {
  const struct Case {
    const char *name;
    lua_CFunction step;
    int status;
    const char *text;
  } cases[] = {
      {"allocation", failsWithBadAlloc, LUA_ERRRUN, "not enough memory"},
      {"other exception", failsWithLengthError, LUA_ERRRUN, "vector::_M_realloc_insert"},
      {"no exception type", failsWithoutText, LUA_ERRRUN, "Unknown exception"},
      {"no failure", succeeds, 0, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(callStep(c.step), std::make_pair(c.status, std::string(c.text))) << c.name;
}
