#pragma once
// The merge step shared by polygon and ring merging: the last member absorbs,
// in order, each earlier member it is not disjoint from whose union with it
// is a single geometry. Members already passed are not looked at again; the
// merged geometry stays last and the others keep their order.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include <boost/geometry.hpp>

namespace detail {

// A polygon's outer ring, or a ring itself: the member with its holes filled.
template <typename Member>
const auto &filledOutline(const Member &member) {
  if constexpr (std::is_same_v<typename boost::geometry::tag<Member>::type, boost::geometry::polygon_tag>)
    return member.outer();
  else
    return member;
}

template <typename Member>
bool hasHoles(const Member &member) {
  if constexpr (std::is_same_v<typename boost::geometry::tag<Member>::type, boost::geometry::polygon_tag>)
    return !member.inners().empty();
  else
    return false;
}

// Exactly the library's disjoint test; members whose boxes are apart, or
// whose outlines with the holes filled are apart, are disjoint without
// the full test, which sections every ring of both every time.
template <typename Member, typename Box>
bool membersDisjoint(const Member &a, const Member &b, const Box &bBox) {
  namespace bg = boost::geometry;
  if (bg::disjoint(bg::return_envelope<Box>(a), bBox)) return true;
  if ((hasHoles(a) || hasHoles(b)) && bg::disjoint(filledOutline(a), filledOutline(b))) return true;
  return bg::disjoint(a, b);
}

// UnionResult is the collection the library's union writes into.
template <typename UnionResult, typename Members>
void mergeTouchingIntoLast(Members &members) {
  namespace bg = boost::geometry;
  using Box = bg::model::box<typename bg::point_type<typename Members::value_type>::type>;
  Box lastBox = bg::return_envelope<Box>(members.back());
  std::size_t k = 0;
  while (k + 1 < members.size()) {
    if (!membersDisjoint(members[k], members.back(), lastBox)) {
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
