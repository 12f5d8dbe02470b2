#include "core/json.h"

#include <utility>
#include <vector>

bool jsonNestedDeeperThan(const rapidjson::Value &value, std::size_t maxDepth) {
  // Each entry is a container and its depth.
  std::vector<std::pair<const rapidjson::Value *, std::size_t>> pending;
  if (value.IsArray() || value.IsObject()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    // Named copies, not a structured binding: C++17 lets no lambda capture a
    // binding, and clang holds to that.
    const rapidjson::Value *container = pending.back().first;
    const std::size_t depth = pending.back().second;
    pending.pop_back();
    if (depth > maxDepth) return true;
    const auto visit = [&](const rapidjson::Value &child) {
      if (child.IsArray() || child.IsObject()) pending.emplace_back(&child, depth + 1);
    };
    if (container->IsArray()) {
      for (const auto &child : container->GetArray()) visit(child);
    } else {
      for (const auto &member : container->GetObject()) visit(member.value);
    }
  }
  return false;
}
