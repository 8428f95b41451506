// A long list of short texts, kept end to end in large blocks.
#ifndef LOGCOLLECTOR_COLLECT_TEXT_LIST_H_
#define LOGCOLLECTOR_COLLECT_TEXT_LIST_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace collect {

// An append-only list of texts. A string per text would add its own
// header and allocation to every text, 40 to 60 bytes, which for a million
// rows or names is more than the texts themselves; here a text costs its
// bytes and 16.
class TextList {
 public:
  using const_iterator = std::deque<std::string_view>::const_iterator;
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
  std::string_view operator[](std::size_t i) const { return texts_[i]; }
  std::string_view back() const { return texts_.back(); }
  const_iterator begin() const { return texts_.begin(); }
  const_iterator end() const { return texts_.end(); }

  // The texts as strings of their own, for code that wants them so.
  operator std::vector<std::string>() const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0;  // the size blocks have grown to
  std::size_t last_size_ = 0;   // of the last block
  std::size_t free_ = 0;        // bytes left at its end
  std::deque<std::string_view> texts_;
};

bool operator==(const TextList& list, const std::vector<std::string>& strings);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_TEXT_LIST_H_
