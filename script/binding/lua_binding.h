#pragma once
// Binding of a native class to Lua: method closures driven by member-function
// pointers, the registration list and the class table. A colon call on a
// bound userdata finds the method's closure through "__index" of the class
// table; the closure converts the arguments (last to first), fetches the
// receiver, calls the native method and pushes its result.

#include <cstddef>
#include <lua.hpp>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/binding/detail/guarded_call.h"
#include "script/binding/detail/protected_push.h"
#include "script/binding/lua_conversions.h"
#include "script/binding/lua_errors.h"
#include "script/binding/lua_mismatch.h"
#include "script/binding/lua_object.h"
#include "script/binding/lua_type_names.h"

// What the binding needs to know of a member-function pointer type. A const
// method only reads its object and takes it with getConstProcessorArgument.
template <typename Method>
struct LuaMethodTraits;

template <typename C, typename R, typename... A>
struct LuaMethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Parameters = std::tuple<A...>;
  static constexpr bool readsOnly = false;
};

template <typename C, typename R, typename... A>
struct LuaMethodTraits<R (C::*)(A...) const> : LuaMethodTraits<R (C::*)(A...)> {
  static constexpr bool readsOnly = true;
};

template <typename Method>
constexpr int luaParameterCount = static_cast<int>(std::tuple_size_v<typename LuaMethodTraits<Method>::Parameters>);

template <typename Method, std::size_t I>
using LuaParameterAt = LuaParameterOf<std::tuple_element_t<I, typename LuaMethodTraits<Method>::Parameters>>;

// The candidate line of one signature for the mismatch message.
template <typename Method, std::size_t... I>
std::string candidateLineOf(std::index_sequence<I...>) {
  using Traits = LuaMethodTraits<Method>;
  return candidateSignatureLine<typename Traits::Class, std::tuple_element_t<I, typename Traits::Parameters>...>();
}

// The candidate lines of a signature or a set of signatures, made once.
template <typename... Methods>
const std::string &candidateLines() {
  static const std::string lines =
      (std::string() + ... + candidateLineOf<Methods>(std::make_index_sequence<luaParameterCount<Methods>>()));
  return lines;
}

namespace lua_detail {

template <typename Method>
auto &fetchReceiver(lua_State *L) {
  using Class = typename LuaMethodTraits<Method>::Class;
  if constexpr (LuaMethodTraits<Method>::readsOnly) {
    return getConstProcessorArgument<Class>(L);
  } else {
    return getProcessorArgument<Class>(L);
  }
}

// Converts parameter k from Lua argument k + 2 (argument 1 is the receiver),
// from the last parameter to the first, then fetches the receiver, calls and
// pushes the result. The argument count is not checked: absent arguments read
// as nil and extra ones are ignored.
template <typename Method, std::size_t... I>
int callConverted(lua_State *L, Method method, std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  std::tuple<LuaParameterAt<Method, I>...> parameters;
  (std::get<count - 1 - I>(parameters).load(L, static_cast<int>(count - I) + 1), ...);
  auto &receiver = fetchReceiver<Method>(L);
  if constexpr (std::is_void_v<typename LuaMethodTraits<Method>::Result>) {
    (receiver.*method)(std::get<I>(parameters).get()...);
    return 0;
  } else {
    return pushMethodResult(L, (receiver.*method)(std::get<I>(parameters).get()...));
  }
}

template <typename Method>
int callConverted(lua_State *L, Method method) {
  return callConverted(L, method, std::make_index_sequence<luaParameterCount<Method>>());
}

}  // namespace lua_detail

// The upvalue of a method closure: the native entry it calls.
template <typename Method>
struct LuaMethodHolder {
  Method method;
};

// The C function of a method closure; one per native signature, so names
// with equal signatures share it and differ only in their holder.
template <typename Method>
int invokeLuaMethod(lua_State *L) {
  const Method method = static_cast<const LuaMethodHolder<Method> *>(lua_touserdata(L, lua_upvalueindex(1)))->method;
  return lua_detail::invokeGuarded(L, candidateLines<Method>,
                                   [L, method] { return lua_detail::callConverted(L, method); });
}

// The holder's own metatable: its "__gc" does nothing, the holder holds only
// plain references.
int methodClosureGc(lua_State *L);

// Pushes a closure of invoker with one upvalue, a new holder of value.
template <typename Holder>
void pushMethodClosure(lua_State *L, const Holder &value, lua_CFunction invoker) {
  static_assert(std::is_trivially_destructible_v<Holder>, "the collector never destroys a holder");
  new (lua_newuserdata(L, sizeof(Holder))) Holder(value);
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, methodClosureGc);
  lua_setfield(L, -2, "__gc");
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, invoker, 1);
}

// One entry of the registration list: pushes its Lua value.
class DataHolderBase {
 public:
  virtual ~DataHolderBase() = default;
  virtual void methodHolderPush(lua_State *L) const = 0;
};

using AnyDataPusher = std::shared_ptr<const DataHolderBase>;

template <typename Method>
class LuaMethodEntry final : public DataHolderBase {
 public:
  explicit LuaMethodEntry(Method method) : method_(method) {}
  void methodHolderPush(lua_State *L) const override {
    pushMethodClosure(L, LuaMethodHolder<Method>{method_}, invokeLuaMethod<Method>);
  }

 private:
  Method method_;
};

class LuaFunctionEntry final : public DataHolderBase {
 public:
  explicit LuaFunctionEntry(lua_CFunction function) : function_(function) {}
  void methodHolderPush(lua_State *L) const override { lua_pushcfunction(L, function_); }

 private:
  lua_CFunction function_;
};

// Defined in script/binding/lua_overloads.h, which callers that register a set of two
// signatures include.
template <typename M0, typename M1>
struct LuaOverloadSet;

template <typename M0, typename M1>
AnyDataPusher makeOverloadEntry(const LuaOverloadSet<M0, M1> &set);

// The description of a bound class before its class table is built: names in
// byte order, each with its entry. Registering a name twice is an error.
template <typename T>
class LuaClassRegistration {
 public:
  template <typename Method>
  LuaClassRegistration &registerLuaMethod(const std::string &name, Method method) {
    static_assert(std::is_same_v<typename LuaMethodTraits<Method>::Class, T>, "a method of the bound class");
    add(name, std::make_shared<LuaMethodEntry<Method>>(method),
        " is already registered. To overload a function, use addOverloadedFunctions");
    return *this;
  }

  template <typename M0, typename M1>
  LuaClassRegistration &registerLuaMethod(const std::string &name, const LuaOverloadSet<M0, M1> &set) {
    add(name, makeOverloadEntry(set), " is already registered.");
    return *this;
  }

  // The "__gc" entry, which ends a bound userdata.
  LuaClassRegistration &registerLuaGc() {
    add("__gc", std::make_shared<LuaFunctionEntry>(endObjectWrapper<T>), " is already registered.");
    return *this;
  }

  // Builds the class table in L, enters it in the registry of class tables
  // and leaves the stack as it found it.
  void buildClassTable(lua_State *L) const {
    lua_detail::prepareBindingRegistry(L);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, boundClassName<T>().c_str());
    lua_setfield(L, -2, "__name");
    lua_pushlightuserdata(L, const_cast<char *>(&lua_keys::bindingMarker));
    lua_pushstring(L, boundClassName<T>().c_str());
    lua_rawset(L, -3);
    enterInClassRegistry(L);
    for (const auto &[name, entry] : entries_) {
      entry->methodHolderPush(L);
      lua_setfield(L, -2, name.c_str());
    }
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }

 private:
  void add(const std::string &name, AnyDataPusher entry, const char *duplicateText) {
    if (!entries_.emplace(name, std::move(entry)).second) throw KaguyaException(name + duplicateText);
  }

  // registry[classRegistry][identity of T] = the table on top of the stack.
  static void enterInClassRegistry(lua_State *L) {
    lua_pushlightuserdata(L, const_cast<char *>(&lua_keys::classRegistry));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushlightuserdata(L, const_cast<char *>(&lua_keys::classRegistry));
      lua_pushvalue(L, -2);
      lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, const_cast<char *>(&classIdentity<T>));
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }

  std::map<std::string, AnyDataPusher> entries_;
};
