#pragma once
// The exceptions of the script binding. None of them ever reaches Lua: the
// method invokers turn them into Lua errors with fixed texts.

#include <stdexcept>
#include <string>

// The text that stands for "an argument did not convert"; the invoker replaces
// it by the full argument-mismatch message of the method.
inline constexpr const char *kTypeMismatchText = "type mismatch!!";

// An argument (or the receiver) that does not fit the native parameter.
class LuaTypeMismatch : public std::runtime_error {
public:
  explicit LuaTypeMismatch(const std::string &text = kTypeMismatchText) : std::runtime_error(text) {}
};

// Misuse of the registration list, such as a name registered twice.
class KaguyaException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A Lua state that could not be made or could not open its libraries.
class LuaStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
