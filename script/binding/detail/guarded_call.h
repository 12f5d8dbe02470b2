#pragma once
// The guarded region of a method call. Native code may fail with an
// exception, which must not cross into Lua, and Lua errors are longjmps, which
// must not cross a live native object. So the failure is turned into its text
// inside the region, the region is left (destroying every native temporary),
// and only then is the Lua error raised.

#include <cstddef>
#include <exception>
#include <lua.hpp>
#include <new>
#include <string>

#include "script/binding/detail/protected_push.h"
#include "script/binding/detail/scratch_strings.h"
#include "script/binding/lua_errors.h"

namespace lua_detail {

// failed: a native failure whose text was recorded; luaError: a Lua error
// raised during a protected push, its value on top of the stack.
enum class CallOutcome { done, mismatch, failed, luaError };

// Records the text of a failure in a scratch buffer; "Unknown exception" for
// a failure without one. Never throws.
void recordFailureText(const char *text, std::string *&failureText) noexcept;

// Runs body (which converts, calls and pushes the results) and catches every
// exception, classifying it. Returns the body's result count in results.
template <typename Body>
CallOutcome runCatching(const Body &body, int &results, std::string *&failureText) noexcept {
  try {
    results = body();
    return CallOutcome::done;
  } catch (const PendingLuaError &) {
    return CallOutcome::luaError;
  } catch (const LuaTypeMismatch &mismatch) {
    if (mismatch.isArgumentMismatch()) return CallOutcome::mismatch;
    recordFailureText(mismatch.what(), failureText);
  } catch (const std::exception &failure) {
    recordFailureText(failure.what(), failureText);
  } catch (...) {
    recordFailureText(nullptr, failureText);
  }
  return CallOutcome::failed;
}

// Pushes the error value of a failed call: the argument-mismatch message
// (built from the arguments still on the stack) or the recorded text, in
// protected mode; if that push itself raises, the value it raised is left
// instead. The candidate lines are asked for only here, so a call that
// succeeds builds no part of the message.
using CandidateLines = const std::string &(*)();
void pushFailure(lua_State *L, CallOutcome outcome, const std::string *failureText,
                 CandidateLines candidateLines) noexcept;

// The whole call: the scratch buffers of the call are given back on the
// normal path and before the error is raised. This frame holds no object that
// needs destruction when lua_error leaves it.
template <typename Body>
int invokeGuarded(lua_State *L, CandidateLines candidateLines, const Body &body) {
  ScratchStrings &scratch = scratchStrings();
  const std::size_t mark = scratch.mark();
  const int arguments = lua_gettop(L);
  int results = 0;
  std::string *failureText = nullptr;
  const CallOutcome outcome = runCatching(body, results, failureText);
  if (outcome == CallOutcome::done) {
    scratch.release(mark);
    return results;
  }
  if (outcome != CallOutcome::luaError) {
    lua_settop(L, arguments);  // drop a partly pushed result; the message names the arguments only
    pushFailure(L, outcome, failureText, candidateLines);
  }
  scratch.release(mark);
  return lua_error(L);
}

// Runs body, a native part of a step that the host itself runs inside Lua
// (not a script method), and raises a native failure as a Lua error: "not
// enough memory" when an allocation failed, else the exception's own text
// ("Unknown exception" without one), so that a fault is not mistaken for
// memory running out. A Lua error raised by a protected push inside body is
// raised on. This frame holds no object that needs destruction when
// lua_error leaves it.
template <typename Body>
int invokeStepGuarded(lua_State *L, const Body &body) {
  ScratchStrings &scratch = scratchStrings();
  const std::size_t mark = scratch.mark();
  std::string *failureText = nullptr;
  bool luaErrorOnTop = false;
  try {
    body();
    scratch.release(mark);
    return 0;
  } catch (const PendingLuaError &) {
    luaErrorOnTop = true;
  } catch (const std::bad_alloc &) {
    // No text: the pushed value says "not enough memory".
  } catch (const std::exception &failure) {
    recordFailureText(failure.what(), failureText);
  } catch (...) {
    recordFailureText(nullptr, failureText);
  }
  if (!luaErrorOnTop) pushFailure(L, CallOutcome::failed, failureText, nullptr);
  scratch.release(mark);
  return lua_error(L);
}

}  // namespace lua_detail
