#pragma once
// The merge step shared by polygon and ring merging: the last member absorbs,
// in order, each earlier member it is not disjoint from whose union with it
// is a single geometry. Members already passed are not looked at again; the
// merged geometry stays last and the others keep their order.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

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
bool membersDisjoint(const Member &a, const Box &aBox, const Member &b, const Box &bBox) {
  namespace bg = boost::geometry;
  if (bg::disjoint(aBox, bBox)) return true;
  if ((hasHoles(a) || hasHoles(b)) && bg::disjoint(filledOutline(a), filledOutline(b))) return true;
  return bg::disjoint(a, b);
}

template <typename Members>
using MemberBox = boost::geometry::model::box<typename boost::geometry::point_type<typename Members::value_type>::type>;

// UnionResult is the collection the library's union writes into.
template <typename UnionResult, typename Members>
void mergeTouchingIntoLast(Members &members) {
  namespace bg = boost::geometry;
  std::vector<MemberBox<Members>> boxes;
  boxes.reserve(members.size());
  for (const auto &member : members) boxes.push_back(bg::return_envelope<MemberBox<Members>>(member));
  std::size_t k = 0;
  while (k + 1 < members.size()) {
    if (!membersDisjoint(members[k], boxes[k], members.back(), boxes.back())) {
      UnionResult merged;
      bg::union_(members[k], members.back(), merged);
      if (merged.size() == 1) {
        members.back() = std::move(merged.front());
        boxes.back() = bg::return_envelope<MemberBox<Members>>(members.back());
        members.erase(members.begin() + std::ptrdiff_t(k));
        boxes.erase(boxes.begin() + std::ptrdiff_t(k));
        continue;
      }
    }
    ++k;
  }
}

}  // namespace detail
