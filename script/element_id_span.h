#pragma once
// A borrowed run of 64-bit element ids (the node ids of a way, the way ids of
// a relation): a pointer and a length. It accepts any contiguous container of
// uint64_t, so the store's region-allocated lists and plain vectors pass
// without a copy.

#include <cstddef>
#include <cstdint>
#include <type_traits>

class ElementIdSpan {
 public:
  constexpr ElementIdSpan() = default;
  constexpr ElementIdSpan(const uint64_t *data, std::size_t size) : data_(data), size_(size) {}

  template <typename Container,
            typename = std::enable_if_t<std::is_same_v<
                std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const Container &>().data())>>, uint64_t>>>
  ElementIdSpan(const Container &ids) : data_(ids.data()), size_(ids.size()) {}  // NOLINT: implicit by design

  const uint64_t *begin() const { return data_; }
  const uint64_t *end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint64_t front() const { return data_[0]; }
  uint64_t back() const { return data_[size_ - 1]; }

 private:
  const uint64_t *data_ = nullptr;
  std::size_t size_ = 0;
};
