#pragma once
// The readable run-time type names that the class table and the
// argument-mismatch message show for native types.

#include <string>
#include <type_traits>
#include <typeinfo>

// The demangled name of a type, as the platform's type information gives it
// (for example "unsigned int" or "OsmLuaProcessing").
std::string demangledTypeName(const std::type_info &type);

// The name of T without reference and cv-qualifiers, computed once.
template <typename T>
const std::string &nativeTypeName() {
  static const std::string name = demangledTypeName(typeid(std::decay_t<T>));
  return name;
}

// A bound class may name itself to scripts with a static member
// `luaClassName` (a C string); otherwise its native name is shown.
template <typename T, typename = void>
struct HasLuaClassName : std::false_type {};
template <typename T>
struct HasLuaClassName<T, std::void_t<decltype(T::luaClassName)>> : std::true_type {};

// The name of a bound class in its class table and in the receiver position
// of mismatch messages, computed once.
template <typename T>
const std::string &boundClassName() {
  if constexpr (HasLuaClassName<T>::value) {
    static const std::string name = T::luaClassName;
    return name;
  } else {
    return nativeTypeName<T>();
  }
}
