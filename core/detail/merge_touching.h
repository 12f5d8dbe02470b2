#pragma once
// The merge step shared by polygon and ring merging: the last member absorbs,
// in order, each earlier member it is not disjoint from whose union with it
// is a single geometry. Members already passed are not looked at again; the
// merged geometry stays last and the others keep their order.

#include <cstddef>
#include <iterator>
#include <utility>

#include <boost/geometry.hpp>

namespace detail {

// UnionResult is the collection the library's union writes into.
template <typename UnionResult, typename Members>
void mergeTouchingIntoLast(Members &members) {
  std::size_t k = 0;
  while (k + 1 < members.size()) {
    if (!boost::geometry::disjoint(members[k], members.back())) {
      UnionResult merged;
      boost::geometry::union_(members[k], members.back(), merged);
      if (merged.size() == 1) {
        members.back() = std::move(merged.front());
        members.erase(members.begin() + std::ptrdiff_t(k));
        continue;
      }
    }
    ++k;
  }
}

}  // namespace detail
