#pragma once
// The exceptions of the script binding. None of them ever reaches Lua: the
// method invokers turn them into Lua errors with fixed texts.

#include <stdexcept>
#include <string>

// The text of a mismatch that the invoker replaces by the full
// argument-mismatch message of the method.
inline constexpr const char *kTypeMismatchText = "type mismatch!!";

// An argument (or the receiver) that does not fit the native parameter. Made
// without a text, it stands for "an argument did not convert" and the invoker
// raises the method's argument-mismatch message instead; made with a text of
// its own, that text is raised.
class LuaTypeMismatch : public std::runtime_error {
 public:
  LuaTypeMismatch() : std::runtime_error(kTypeMismatchText), isArgumentMismatch_(true) {}
  explicit LuaTypeMismatch(const std::string &text) : std::runtime_error(text) {}

  bool isArgumentMismatch() const noexcept { return isArgumentMismatch_; }

 private:
  bool isArgumentMismatch_ = false;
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
