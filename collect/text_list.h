// A long list of short texts, kept end to end in large blocks.
#ifndef LOGCOLLECTOR_COLLECT_TEXT_LIST_H_
#define LOGCOLLECTOR_COLLECT_TEXT_LIST_H_

#include <cstddef>
#include <compare>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace collect {

// An append-only list of texts. A string per text would add its own
// header and allocation to every text, 40 to 60 bytes, which for a million
// rows or names is more than the texts themselves; here a text costs its
// bytes, a byte or two for its length and a pointer.
class TextList {
 public:
  // Each text is its length (7 bits a byte, the last byte below 128) and
  // then its bytes; the list keeps where each begins.
  static std::string_view Decode(const char* place) {
    std::size_t size = 0;
    int shift = 0;
    for (;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*place++);
      size |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return std::string_view(place, size);
  }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    explicit const_iterator(std::deque<const char*>::const_iterator at) : at_(at) {}

    std::string_view operator*() const { return Decode(*at_); }
    std::string_view operator[](difference_type n) const { return Decode(at_[n]); }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.at_ <=> b.at_;
    }

   private:
    std::deque<const char*>::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  TextList() = default;
  // A copy of `strings`, so that a list of strings serves where a
  // TextList is asked for.
  TextList(const std::vector<std::string>& strings);
  TextList(const TextList& other);
  TextList& operator=(const TextList& other);
  // A list moved from is empty.
  TextList(TextList&& other) noexcept;
  TextList& operator=(TextList&& other) noexcept;

  void push_back(std::string_view text);
  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  std::string_view operator[](std::size_t i) const { return Decode(texts_[i]); }
  std::string_view back() const { return Decode(texts_.back()); }
  const_iterator begin() const { return const_iterator(texts_.begin()); }
  const_iterator end() const { return const_iterator(texts_.end()); }

  // The texts as strings of their own, for code that wants them so.
  operator std::vector<std::string>() const;

  // What keeps the bytes of the list's texts, those it holds now and those
  // it gets later, where they are: whoever holds it may keep views of them
  // in place of copies, also once the list itself is gone.
  std::shared_ptr<const void> Storage();

 private:
  using Blocks = std::vector<platform::LargeBlock>;
  // Shared with those who asked for Storage(); null until the first block.
  std::shared_ptr<Blocks> blocks_;
  std::size_t block_size_ = 0;  // the size blocks have grown to
  std::size_t last_size_ = 0;   // of the last block
  std::size_t free_ = 0;        // bytes left at its end
  std::deque<const char*> texts_;
};

bool operator==(const TextList& list, const std::vector<std::string>& strings);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_TEXT_LIST_H_
