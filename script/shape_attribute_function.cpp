#include "script/shape_attribute_function.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <lua.hpp>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/numeric_attribute_value.h"
#include "script/binding/lua_error_handler.h"
#include "script/osm_lua_processing.h"

namespace {

// The key under which attribute_function sets the object's minimum zoom.
constexpr char kMinZoomKey[] = "_minzoom";

// A minimum zoom from the script saturates instead of wrapping: a value
// beyond the field hides the object at every zoom, and a negative or
// non-finite one shows it at every zoom.
uint8_t minimumZoomOf(lua_Number value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= 255) return 255;
  return uint8_t(value);
}

// Lua's own text for the number or string at `index`, leaving the value
// itself unchanged (converting a key in place would upset lua_next).
std::string luaText(lua_State *L, int index) {
  lua_pushvalue(L, index);
  std::size_t length = 0;
  const char *text = lua_tolstring(L, -1, &length);
  std::string result(text ? text : "", text ? length : 0);
  lua_pop(L, 1);
  return result;
}

// A rendering of the Lua value at `index` for the "Didn't recognise" line:
// a table as {key=value,...} one level deep (a nested table as {...}), a
// string in single quotes, a function by its type name, a userdata or a
// thread by its type name and its address in parentheses.
std::string describeLuaValue(lua_State *L, int index, bool nested = false) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER: return luaText(L, index);
    case LUA_TSTRING: return "'" + luaText(L, index) + "'";
    case LUA_TTABLE: {
      if (nested) return "{...}";
      std::string text = "{";
      const int table = index < 0 ? lua_gettop(L) + index + 1 : index;
      bool first = true;
      lua_pushnil(L);
      while (lua_next(L, table) != 0) {
        if (!first) text += ",";
        first = false;
        text += describeLuaValue(L, -2, true) + "=" + describeLuaValue(L, -1, true);
        lua_pop(L, 1);
      }
      return text + "}";
    }
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TTHREAD: {
      char address[32];
      std::snprintf(address, sizeof address, "(%p)", lua_topointer(L, index));
      return std::string(lua_typename(L, lua_type(L, index))) + address;
    }
    default: return lua_typename(L, lua_type(L, index));
  }
}

void pushColumnTable(lua_State *L, const std::vector<ShapeColumnValue> &columns) {
  lua_createtable(L, 0, int(columns.size()));
  for (const ShapeColumnValue &column : columns) {
    lua_pushlstring(L, column.name.data(), column.name.size());
    if (column.isNumber)
      lua_pushnumber(L, column.number);
    else
      lua_pushlstring(L, column.text.data(), column.text.size());
    lua_rawset(L, -3);
  }
}

// Inserts the value on the top of the stack under `key`, or takes it as the
// object's minimum zoom.
void addResultValue(lua_State *L, const std::string &key, LayerSpec &layer, OutputObject &object,
                    AttributeBundle &bundle) {
  kv_with_minzoom attribute;
  uint32_t kind = AttributeKindString;
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: attribute.value.set_string_value(luaText(L, -1)); break;
    case LUA_TNUMBER:
      if (key == kMinZoomKey) {
        object.minimumZoom = minimumZoomOf(lua_tonumber(L, -1));
        return;
      }
      setExactNumber(attribute.value, lua_tonumber(L, -1));
      kind = AttributeKindNumber;
      break;
    case LUA_TBOOLEAN:
      attribute.value.set_bool_value(lua_toboolean(L, -1) != 0);
      kind = AttributeKindBoolean;
      break;
    default: std::cout << "Didn't recognise Lua output type: " + describeLuaValue(L, -1) + "\n"; return;
  }
  attribute.key = key;
  bundle.insert(std::move(attribute));
  layer.attributeKinds[key] = kind;
}

// Adds the attributes of the result table at `table`; `key` is a buffer
// reused from call to call.
void readResult(lua_State *L, int table, LayerSpec &layer, OutputObject &object, AttributeBundle &bundle,
                std::string &key) {
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int keyType = lua_type(L, -2);
    if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
      key = luaText(L, -2);
      addResultValue(L, key, layer, object, bundle);
    } else {
      // No attribute name can be made of it.
      std::cout << "Didn't recognise Lua output key: " + describeLuaValue(L, -2) + "\n";
    }
    lua_pop(L, 1);
  }
}

}  // namespace

bool ShapeAttributeFunction::present() const { return processor_.hasAttributeFunction(); }

void ShapeAttributeFunction::addAttributes(const std::vector<ShapeColumnValue> &columns, LayerSpec &layer,
                                           OutputObject &object, AttributeBundle &bundle) {
  lua_State *L = processor_.luaState();
  const int top = lua_gettop(L);
  lua_getglobal(L, "attribute_function");
  pushColumnTable(L, columns);
  lua_pushlstring(L, layer.name.data(), layer.name.size());
  const int status = lua_pcall(L, 2, 1, 0);
  if (status != 0) {
    reportLuaError(L, status, luaErrorText(L));
  } else if (lua_istable(L, -1)) {
    readResult(L, lua_gettop(L), layer, object, bundle, key_);
  } else if (!lua_isnil(L, -1)) {
    reportLuaError(L, 0, "not table");
  }
  // A nil result (or none) gives the object no attributes.
  lua_settop(L, top);
  processor_.throwIfScriptFailed();
}
