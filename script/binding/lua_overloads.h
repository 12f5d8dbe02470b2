#pragma once
// Names that hold two native signatures: the closure scores both against the
// call's arguments and calls the better one. Candidate 0 is tried first and
// wins ties.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <lua.hpp>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/binding/lua_binding.h"

template <typename M0, typename M1>
struct LuaOverloadSet {
  M0 first;
  M1 second;
};

template <typename M0, typename M1>
LuaOverloadSet<M0, M1> luaOverloads(M0 first, M1 second) {
  return {first, second};
}

// Scores: 255 exact fit, 200 fit by conversion, 51..99 exact fit with the
// wrong number of arguments, 1..49 fit by conversion with the wrong number,
// 0 no fit.
inline constexpr std::uint8_t kExactScore = 255;
inline constexpr std::uint8_t kConvertedScore = 200;

namespace lua_detail {

// Every parameter fits (exactly or by conversion) the argument of its
// position; a parameter beyond the arguments sees LUA_TNONE, which only a
// bool parameter takes, and only by conversion.
template <typename Method, std::size_t... I>
bool parametersFit(lua_State *L, bool exactly, std::index_sequence<I...>) {
  if (exactly) return (LuaParameterAt<Method, I>::fitsExactly(L, static_cast<int>(I) + 2) && ...);
  return (LuaParameterAt<Method, I>::fitsByConversion(L, static_cast<int>(I) + 2) && ...);
}

// How argument 1 fits the receiver of both candidates (they share a class),
// tested once per call.
struct ReceiverFit {
  bool exactly;
  bool byConversion;
};

template <typename Class>
ReceiverFit receiverFit(lua_State *L) {
  const bool exactly = isProcessorArgument<Class>(L, false);
  return {exactly, exactly || isProcessorArgument<Class>(L, true)};
}

template <typename Method>
std::uint8_t scoreCandidate(lua_State *L, ReceiverFit receiver) {
  constexpr int parameterCount = luaParameterCount<Method> + 1;  // the receiver counts
  const int distance = std::abs(lua_gettop(L) - parameterCount);
  const auto parameters = std::make_index_sequence<luaParameterCount<Method>>();
  if (receiver.exactly && parametersFit<Method>(L, true, parameters)) {
    return distance == 0 ? kExactScore : static_cast<std::uint8_t>(std::max(51, 100 - distance));
  }
  if (receiver.byConversion && parametersFit<Method>(L, false, parameters)) {
    return distance == 0 ? kConvertedScore : static_cast<std::uint8_t>(std::max(1, 50 - distance));
  }
  return 0;
}

}  // namespace lua_detail

// Fills the two scores from the arguments on the stack, which stay as they
// are. An exact fit of candidate 0 leaves candidate 1 unscored (0).
template <typename M0, typename M1>
void scoreOverloads(lua_State *L, std::uint8_t (&scores)[2]) {
  using Class = typename LuaMethodTraits<M0>::Class;
  static_assert(std::is_same_v<Class, typename LuaMethodTraits<M1>::Class>, "both candidates bind one class");
  const lua_detail::ReceiverFit receiver = lua_detail::receiverFit<Class>(L);
  scores[0] = lua_detail::scoreCandidate<M0>(L, receiver);
  scores[1] = scores[0] == kExactScore ? 0 : lua_detail::scoreCandidate<M1>(L, receiver);
}

// The candidate with the strictly best score, the earlier one on a tie; -1
// when neither fits.
inline int chooseOverload(const std::uint8_t (&scores)[2]) {
  int chosen = -1;
  std::uint8_t best = 0;
  for (int candidate = 0; candidate < 2; ++candidate) {
    if (scores[candidate] > best) {
      best = scores[candidate];
      chosen = candidate;
      if (best == kExactScore) break;
    }
  }
  return chosen;
}

// Converts the arguments for one candidate, fetches the receiver and calls it.
template <typename Method>
int invokeOverload(lua_State *L, Method method) {
  return lua_detail::callConverted(L, method);
}

template <typename M0, typename M1>
int invokeLuaOverloads(lua_State *L) {
  const auto *set = static_cast<const LuaOverloadSet<M0, M1> *>(lua_touserdata(L, lua_upvalueindex(1)));
  return lua_detail::invokeGuarded(L, candidateLines<M0, M1>, [L, set] {
    std::uint8_t scores[2] = {0, 0};
    scoreOverloads<M0, M1>(L, scores);
    switch (chooseOverload(scores)) {
      case 0: return invokeOverload(L, set->first);
      case 1: return invokeOverload(L, set->second);
      default: throw LuaTypeMismatch();
    }
  });
}

template <typename M0, typename M1>
class LuaOverloadEntry final : public DataHolderBase {
 public:
  explicit LuaOverloadEntry(const LuaOverloadSet<M0, M1> &set) : set_(set) {}
  void methodHolderPush(lua_State *L) const override { pushMethodClosure(L, set_, invokeLuaOverloads<M0, M1>); }

 private:
  LuaOverloadSet<M0, M1> set_;
};

template <typename M0, typename M1>
AnyDataPusher makeOverloadEntry(const LuaOverloadSet<M0, M1> &set) {
  return std::make_shared<LuaOverloadEntry<M0, M1>>(set);
}
