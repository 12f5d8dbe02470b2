#pragma once
// Per-thread string buffers for the string arguments and error texts of
// method calls. A call takes buffers on entry and gives them back on exit in
// stack order, so nested calls (a Lua "__gc" metamethod run by the collector
// in the middle of a call, say) use buffers of their own. Buffers keep their
// capacity, so after warm-up a call copies its strings without heap work.

#include <cstddef>
#include <deque>
#include <string>

namespace lua_detail {

class ScratchStrings {
 public:
  // The number of buffers in use; give it back to release() to return every
  // buffer taken since.
  std::size_t mark() const { return used_; }
  void release(std::size_t mark) { used_ = mark; }

  // A buffer of its own for the caller until the matching release(). A deque
  // never moves its elements, so buffers taken earlier stay where they are.
  std::string &take() {
    if (used_ == buffers_.size()) buffers_.emplace_back();
    return buffers_[used_++];
  }

 private:
  std::deque<std::string> buffers_;
  std::size_t used_ = 0;
};

ScratchStrings &scratchStrings();

}  // namespace lua_detail
