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
  namespace bg = boost::geometry;
  using Box = bg::model::box<typename bg::point_type<typename Members::value_type>::type>;
  // Members whose boxes are apart are disjoint: the box test spares the
  // library's disjoint test, which sections both geometries every time.
  Box lastBox = bg::return_envelope<Box>(members.back());
  std::size_t k = 0;
  while (k + 1 < members.size()) {
    if (!bg::disjoint(bg::return_envelope<Box>(members[k]), lastBox) && !bg::disjoint(members[k], members.back())) {
      UnionResult merged;
      bg::union_(members[k], members.back(), merged);
      if (merged.size() == 1) {
        members.back() = std::move(merged.front());
        members.erase(members.begin() + std::ptrdiff_t(k));
        lastBox = bg::return_envelope<Box>(members.back());
        continue;
      }
    }
    ++k;
  }
}

}  // namespace detail
