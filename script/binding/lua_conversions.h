#pragma once
// Conversions between Lua values and the native parameter and result types of
// bound methods. Each parameter kind says which Lua values fit it exactly and
// by conversion (for overload scoring) and how one is converted.

#include <cmath>
#include <cstdint>
#include <limits>
#include <lua.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "script/binding/detail/protected_push.h"
#include "script/binding/detail/scratch_strings.h"
#include "script/binding/lua_errors.h"

// Lua numbers to native numbers. The results for NaN and for values out of
// range are fixed here, not left to the cast (which would be undefined).

// A Lua number is a double already.
inline double luaNumberAsIs(lua_Number value) { return value; }

// Truncated toward zero; NaN and values whose truncation needs more than 32
// bits give the lowest int32.
inline std::int32_t luaNumberToInt32(lua_Number value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Truncated toward zero to 64 bits, of which the low 32 are kept; NaN and
// values whose truncation needs more than 64 bits give 0.
inline std::uint32_t luaNumberToUInt32(lua_Number value) {
  if (!(value >= -0x1p63 && value < 0x1p63)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Truncated toward zero and saturated to -128..127 (200 -> 127, -1 -> -1):
// the byte is a minimum zoom, and a value too large for it must hide, not
// wrap round to a small zoom. NaN gives 0.
inline std::int8_t luaNumberToInt8(lua_Number value) {
  if (std::isnan(value)) return 0;
  if (value >= 127.0) return 127;
  if (value <= -128.0) return -128;
  return static_cast<std::int8_t>(value);
}

// Parameter kinds. Each holder is trivially destructible: a call may end in
// a Lua error, which must not cross a native object that needs destruction.
template <typename P>
struct LuaParameter;

// A byte string. A number is replaced on the stack by Lua's text for it.
template <>
struct LuaParameter<std::string> {
  static bool fitsExactly(lua_State *L, int index) { return lua_type(L, index) == LUA_TSTRING; }
  static bool fitsByConversion(lua_State *L, int index) { return lua_isstring(L, index) != 0; }

  const std::string *value = nullptr;
  void load(lua_State *L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) lua_detail::numberToTextInPlace(L, index);
    std::size_t length = 0;
    const char *bytes = lua_tolstring(L, index, &length);
    if (!bytes) throw LuaTypeMismatch();
    std::string &buffer = lua_detail::scratchStrings().take();
    buffer.assign(bytes, length);
    value = &buffer;
  }
  const std::string &get() const { return *value; }
};

// Any value: only nil, false and an absent argument read as false.
template <>
struct LuaParameter<bool> {
  static bool fitsExactly(lua_State *L, int index) { return lua_type(L, index) == LUA_TBOOLEAN; }
  static bool fitsByConversion(lua_State *, int) { return true; }

  bool value = false;
  void load(lua_State *L, int index) { value = lua_toboolean(L, index) != 0; }
  bool get() const { return value; }
};

// The numeric kinds: a number, or a string that Lua reads as one.
template <typename N, N (*convert)(lua_Number)>
struct LuaNumericParameter {
  static bool fitsExactly(lua_State *L, int index) { return lua_type(L, index) == LUA_TNUMBER; }
  static bool fitsByConversion(lua_State *L, int index) { return lua_isnumber(L, index) != 0; }

  N value = 0;
  void load(lua_State *L, int index) {
    if (!lua_isnumber(L, index)) throw LuaTypeMismatch();
    value = convert(lua_tonumber(L, index));
  }
  N get() const { return value; }
};

template <>
struct LuaParameter<double> : LuaNumericParameter<double, luaNumberAsIs> {};
template <>
struct LuaParameter<std::int8_t> : LuaNumericParameter<std::int8_t, luaNumberToInt8> {};
template <>
struct LuaParameter<std::uint32_t> : LuaNumericParameter<std::uint32_t, luaNumberToUInt32> {};
template <>
struct LuaParameter<std::int32_t> : LuaNumericParameter<std::int32_t, luaNumberToInt32> {};

// The holder of a declared parameter type (const std::string & -> std::string).
template <typename P>
using LuaParameterOf = LuaParameter<std::decay_t<P>>;

// Results: each push returns the number of values pushed. These push
// unprotected; a method call pushes through pushMethodResult.
inline int pushLuaResult(lua_State *L, const std::string &value) {
  lua_pushlstring(L, value.data(), value.size());
  return 1;
}

inline int pushLuaResult(lua_State *L, bool value) {
  lua_pushboolean(L, value);
  return 1;
}

inline int pushLuaResult(lua_State *L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

// A list becomes a new table with the elements at 1, 2, ... in list order.
template <typename E>
int pushLuaResult(lua_State *L, const std::vector<E> &values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  int position = 0;
  for (const E &value : values) {
    pushLuaResult(L, value);
    lua_rawseti(L, -2, ++position);
  }
  return 1;
}

// Whether pushing a result allocates in Lua (and so may let the collector
// run a script's "__gc"): strings and lists do, numbers and booleans do not.
template <typename R>
inline constexpr bool kResultPushAllocates = !std::is_arithmetic_v<R>;

// Pushes the result of a native method while the result is still alive:
// where the push allocates it runs in protected mode, so a Lua error during
// it (PendingLuaError) unwinds through the result's destructor.
template <typename R>
int pushMethodResult(lua_State *L, const R &value) {
  if constexpr (kResultPushAllocates<R>) {
    return lua_detail::pushProtected(
        L, [](lua_State *state, const void *result) { return pushLuaResult(state, *static_cast<const R *>(result)); },
        &value);
  } else {
    return pushLuaResult(L, value);
  }
}
