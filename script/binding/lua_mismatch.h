#pragma once
// The argument-mismatch message: what the call passed and which native
// signatures would have fitted.

#include <lua.hpp>
#include <string>

#include "script/binding/lua_type_names.h"

// The candidate line of one signature: "\t\t", then the receiver's and every
// parameter's type name (the receiver by its bound class name), each
// followed by ",", then "\n".
template <typename Class, typename... Parameters>
std::string candidateSignatureLine() {
  std::string line = "\t\t" + boundClassName<Class>() + ",";
  ((line += nativeTypeName<Parameters>(), line += ","), ...);
  line += "\n";
  return line;
}

// Appends the Lua type name of every argument on the stack, separated by
// commas; a full userdata whose metatable holds a string "__name" is named by
// that string. Built natively, so any number of arguments fits.
void appendArgumentTypes(lua_State *L, std::string &text);

// Writes the whole message into text: the fixed opening, the argument types,
// "\t candidate is:\n" and the candidate lines.
void buildArgumentMismatch(lua_State *L, const std::string &candidateLines, std::string &text);
