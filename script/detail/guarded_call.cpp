/*
 * Carries a failure's text to Lua: recordFailureText copies it into a scratch string, and
 * pushFailure leaves exactly one string on the stack.
 */
#include "script/detail/guarded_call.h"

#include "script/lua_mismatch.h"

namespace lua_detail {

namespace {
const char kUnknownException[] = "Unknown exception";
const char kNoMemoryForText[] = "not enough memory";
}  // namespace

void recordFailureText(const char *text, std::string *&failureText) noexcept {
  try {
    std::string &buffer = scratchStrings().take();
    failureText = &buffer;
    buffer.assign(text ? text : kUnknownException);
  } catch (...) {
    // The pointer may already be set when the copy throws; null makes pushFailure fall back to its
    // fixed text.
    failureText = nullptr;
  }
}

void pushFailure(lua_State *L, CallOutcome outcome, const std::string *failureText,
                 CandidateLines candidateLines) noexcept {
  // Only a mismatch pays for building the candidate lines, which replace any text passed in.
  if (outcome == CallOutcome::mismatch) {
    try {
      std::string &message = scratchStrings().take();
      buildArgumentMismatch(L, candidateLines(), message);
      failureText = &message;
    } catch (...) {
      failureText = nullptr;
    }
  }
  if (failureText) {
    lua_pushlstring(L, failureText->data(), failureText->size());
  } else {
    lua_pushstring(L, kNoMemoryForText);
  }
}

}  // namespace lua_detail
