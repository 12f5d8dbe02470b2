/*
 * Demangles run-time type names through the C++ ABI, falling back to the raw name on failure.
 */
#include "script/binding/lua_type_names.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

std::string demangledTypeName(const std::type_info &type) {
  int status = 0;
  // The demangler returns a malloc buffer the caller owns, hence std::free as deleter.
  std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}
