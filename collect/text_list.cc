#include "collect/text_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace collect {
namespace {

// Blocks grow from 4 kB to 64 kB, for a short run holds little, and then
// are huge pages, which a long run fills with a page fault each instead of
// one every 4 kB. A list wastes at most the end of its last block.
constexpr std::size_t kFirstBlock = 4u << 10;
constexpr std::size_t kLastSmallBlock = 64u << 10;

}  // namespace

TextList::TextList(const std::vector<std::string>& strings) {
  for (const std::string& text : strings) push_back(text);
}

TextList::TextList(const TextList& other) {
  for (std::string_view text : other) push_back(text);
}

TextList& TextList::operator=(const TextList& other) {
  if (this != &other) {
    TextList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TextList::TextList(TextList&& other) noexcept { *this = std::move(other); }

TextList& TextList::operator=(TextList&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);  // leaves other's null
    texts_ = std::move(other.texts_);
    block_size_ = std::exchange(other.block_size_, 0);
    last_size_ = std::exchange(other.last_size_, 0);
    free_ = std::exchange(other.free_, 0);
    other.texts_.clear();
  }
  return *this;
}

void TextList::push_back(std::string_view text) {
  unsigned char length[10];
  std::size_t length_size = 0;
  for (std::size_t rest = text.size();; rest >>= 7) {
    length[length_size++] = static_cast<unsigned char>((rest & 0x7F) | (rest >= 0x80 ? 0x80 : 0));
    if (rest < 0x80) break;
  }
  const std::size_t needed = length_size + text.size();
  if (needed > free_) {  // also when there is no block yet
    if (blocks_ == nullptr) blocks_ = std::make_shared<Blocks>();
    block_size_ = block_size_ >= kLastSmallBlock
                      ? platform::kLargeBlockSize
                      : std::max(2 * block_size_, kFirstBlock);
    blocks_->emplace_back(std::max(block_size_, needed));
    last_size_ = blocks_->back().size();
    free_ = last_size_;
  }
  char* place = blocks_->back().data() + (last_size_ - free_);
  std::memcpy(place, length, length_size);
  if (!text.empty()) std::memcpy(place + length_size, text.data(), text.size());
  free_ -= needed;
  texts_.push_back(place);
}

std::shared_ptr<const void> TextList::Storage() {
  if (blocks_ == nullptr) blocks_ = std::make_shared<Blocks>();
  return blocks_;
}

TextList::operator std::vector<std::string>() const {
  return std::vector<std::string>(begin(), end());
}

bool operator==(const TextList& list, const std::vector<std::string>& strings) {
  return std::equal(list.begin(), list.end(), strings.begin(), strings.end());
}

}  // namespace collect
