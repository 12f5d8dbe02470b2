#pragma once
// Calls of the script's global functions with a bound object as the only
// argument: by the global's name (a function or a coroutine), through a
// reference taken beforehand, and the resumption of a coroutine. Failures go
// to the state's error handler.

#include <lua.hpp>

#include "script/binding/lua_object.h"

// The results of one call, left on the stack that holds them (the caller's,
// or the coroutine's) while the view lives. Ending the view cuts that stack
// back and leaves the caller's stack as it was before the call.
class LuaCallResults {
 public:
  LuaCallResults(lua_State *caller, int callerTop, lua_State *holder, int first, int count, int status)
      : caller_(caller), callerTop_(callerTop), holder_(holder), first_(first), count_(count), status_(status) {}
  LuaCallResults(LuaCallResults &&other) noexcept;
  LuaCallResults(const LuaCallResults &) = delete;
  LuaCallResults &operator=(const LuaCallResults &) = delete;
  LuaCallResults &operator=(LuaCallResults &&) = delete;
  ~LuaCallResults();

  lua_State *state() const { return holder_; }
  int first() const { return first_; }
  int count() const { return count_; }
  int status() const { return status_; }

 private:
  lua_State *caller_;
  int callerTop_;
  lua_State *holder_;
  int first_;
  int count_;
  int status_;
};

// A registry reference to the function a global holds, released when it
// ends. The global is read just before the call: a function gives a
// reference, nil the empty reference, and any other value (a coroutine or a
// callable table included) reports "not function" with status 0 to the error
// handler and gives the empty reference.
class LuaFunctionReference {
 public:
  LuaFunctionReference(lua_State *L, const char *globalName);
  LuaFunctionReference(const LuaFunctionReference &) = delete;
  LuaFunctionReference &operator=(const LuaFunctionReference &) = delete;
  ~LuaFunctionReference();

  int get() const { return reference_; }

 private:
  lua_State *state_;
  int reference_;
};

namespace lua_detail {
using ObjectPusher = void (*)(lua_State *L, void *object);

template <typename T>
void pushObject(lua_State *L, void *object) {
  pushProcessor(L, static_cast<T *>(object));
}

LuaCallResults callGlobal(lua_State *L, const char *name, ObjectPusher push, void *object);
LuaCallResults callFunctionRef(lua_State *L, int reference, ObjectPusher push, void *object);
LuaCallResults resumeWithProcessor(lua_State *L, lua_State *thread, ObjectPusher push, void *object);
}  // namespace lua_detail

// Calls the global name with the object: a coroutine is resumed, a function
// called in protected mode; any other value (nil included) reports
// " is not function or thread" with status 0 and calls nothing.
template <typename T>
LuaCallResults callGlobal(lua_State *L, const char *name, T *object) {
  return lua_detail::callGlobal(L, name, lua_detail::pushObject<T>, object);
}

// Calls the referenced value (nil for the empty reference) with the object in
// protected mode.
template <typename T>
LuaCallResults callFunctionRef(lua_State *L, const LuaFunctionReference &reference, T *object) {
  return lua_detail::callFunctionRef(L, reference.get(), lua_detail::pushObject<T>, object);
}

// Resumes the coroutine with the object: a coroutine that has not started
// receives it as its body's argument, a suspended one as the result of its
// pending yield. L is the state whose error handler hears of a failure.
template <typename T>
LuaCallResults resumeWithProcessor(lua_State *L, lua_State *thread, T *object) {
  return lua_detail::resumeWithProcessor(L, thread, lua_detail::pushObject<T>, object);
}
