/*
 * Keeps one buffer stack per thread, shared by its nested calls.
 */
#include "script/binding/detail/scratch_strings.h"

namespace lua_detail {

ScratchStrings &scratchStrings() {
  thread_local ScratchStrings strings;
  return strings;
}

}  // namespace lua_detail
