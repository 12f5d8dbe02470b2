#pragma once
// A Lua state with the stand-in host bound as the global OSM, one host in the
// global "proc", and an error handler that records what it is told.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "script/binding/lua_error_handler.h"
#include "script/binding/lua_state.h"
#include "tests/script/binding/test_processor.h"

// The results of a snippet: its values, or the error value of its failure.
struct LuaOutcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> values;
};

// A Lua value as text: strings as they are, numbers with %.17g, tables as
// their array part in braces.
inline std::string luaValueText(lua_State *L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char *text = lua_tolstring(L, index, &length);
      return std::string(text, length);
    }
    case LUA_TNUMBER: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", lua_tonumber(L, index));
      return text;
    }
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TTABLE: {
      std::string text = "{";
      const int count = static_cast<int>(lua_objlen(L, index));
      for (int position = 1; position <= count; ++position) {
        lua_rawgeti(L, index, position);
        text += (position > 1 ? "," : "") + luaValueText(L, lua_gettop(L));
        lua_pop(L, 1);
      }
      return text + "}";
    }
    default: return lua_typename(L, lua_type(L, index));
  }
}

class ScriptFixture : public testing::Test {
 protected:
  struct Report {
    int status;
    std::string message;
  };

  ScriptFixture() {
    StandInProcessor::buildClassTable(L);
    pushClassTable<StandInProcessor>(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "OSM");
    pushProcessor(L, &processor);
    lua_setfield(L, LUA_GLOBALSINDEX, "proc");
    setLuaErrorHandler(L, {recordReport, &reports});
  }

  static void recordReport(void *context, int status, std::string_view message) {
    static_cast<std::vector<Report> *>(context)->push_back({status, std::string(message)});
  }

  // Loads the snippet and leaves its results, and nothing else, on the stack.
  bool leaveResults(const std::string &code) {
    lua_settop(L, 0);
    return luaL_loadbuffer(L, code.data(), code.size(), "snippet") == 0 && lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
  }

  LuaOutcome run(const std::string &code) {
    LuaOutcome outcome;
    outcome.ok = leaveResults(code);
    if (!outcome.ok) {
      outcome.error = luaValueText(L, -1);
    } else {
      for (int index = 1; index <= lua_gettop(L); ++index) outcome.values.push_back(luaValueText(L, index));
    }
    lua_settop(L, 0);
    return outcome;
  }

  LuaStateHolder state;
  lua_State *L = state.get();
  StandInProcessor processor;
  std::vector<Report> reports;
};
