/*
 * Turns a failed call into one Lua error value. The text is first stored in a scratch buffer, then
 * pushed in protected mode; a null pointer between the two steps means that storing failed, and
 * "not enough memory" is pushed instead.
 */
#include "script/binding/detail/guarded_call.h"

#include "script/binding/lua_mismatch.h"

namespace lua_detail {

namespace {
const char kUnknownException[] = "Unknown exception";
const char kNoMemoryForText[] = "not enough memory";

int pushText(lua_State *L, const void *text) {
  const auto *failureText = static_cast<const std::string *>(text);
  if (failureText) {
    lua_pushlstring(L, failureText->data(), failureText->size());
  } else {
    lua_pushstring(L, kNoMemoryForText);
  }
  return 1;
}
}  // namespace

void recordFailureText(const char *text, std::string *&failureText) noexcept {
  try {
    std::string &buffer = scratchStrings().take();
    failureText = &buffer;
    buffer.assign(text ? text : kUnknownException);
  } catch (...) {
    failureText = nullptr;
  }
}

void pushFailure(lua_State *L, CallOutcome outcome, const std::string *failureText,
                 CandidateLines candidateLines) noexcept {
  if (outcome == CallOutcome::mismatch) {
    try {
      // This buffer stays taken until the caller releases its mark, which it does after the push
      // has copied the text.
      std::string &message = scratchStrings().take();
      buildArgumentMismatch(L, candidateLines(), message);
      failureText = &message;
    } catch (...) {
      failureText = nullptr;
    }
  }
  // An exception escaping here would leave a noexcept function and terminate the program.
  try {
    pushProtected(L, pushText, failureText);
  } catch (const PendingLuaError &) {
    // The value that the push raised is on top: it is raised instead.
  }
}

}  // namespace lua_detail
