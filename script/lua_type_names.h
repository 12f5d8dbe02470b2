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
